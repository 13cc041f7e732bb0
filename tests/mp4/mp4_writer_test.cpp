// MP4 writer: layout, sample tables, timing, failing callbacks and the
// over-4-GiB layout, checked with the box walker on files kept in memory.
#include "mp4/mp4_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "mp4/mp4_boxes.h"
#include "tests/support/box_walker.h"

namespace {

// A file in memory, with optional failures of the n-th call of a kind.
struct mem_file {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    uint64_t written = 0;
    uint64_t fail_write_after = UINT64_MAX;  // the write that would pass this total fails
    int fail_seek_at = -1;                   // 0-based number of the seek that fails
    int fail_read_at = -1;
    int seeks = 0;
    int reads = 0;
    // Room opening (room_io): refused as unsupported unless can_insert,
    // failing with insert_error when set.
    bool can_insert = false;
    int insert_error = 0;
    int inserts = 0;
    // Gather writes and disk space asked for (gather_io).
    std::vector<size_t> gathers;                          // parts of each gather write
    std::vector<std::pair<uint64_t, uint64_t>> reserved;  // [from, to) in order
};

constexpr int disk_full = ENOSPC;

int mem_write(void* f, const void* data, uint64_t n) {
    auto& m = *static_cast<mem_file*>(f);
    if (m.written + n > m.fail_write_after)
        return disk_full;
    m.written += n;
    if (m.pos + n > m.bytes.size())
        m.bytes.resize(m.pos + n);
    std::copy_n(static_cast<const uint8_t*>(data), n, m.bytes.begin() + m.pos);
    m.pos += n;
    return 0;
}

int mem_read(void* f, void* buffer, uint64_t n) {
    auto& m = *static_cast<mem_file*>(f);
    if (m.reads++ == m.fail_read_at || m.pos + n > m.bytes.size())
        return EIO;
    std::copy_n(m.bytes.begin() + m.pos, n, static_cast<uint8_t*>(buffer));
    m.pos += n;
    return 0;
}

int mem_seek(void* f, uint64_t offset) {
    auto& m = *static_cast<mem_file*>(f);
    if (m.seeks++ == m.fail_seek_at)
        return EIO;
    m.pos = offset;
    return 0;
}

int64_t mem_tell(void* f) {
    return static_cast<int64_t>(static_cast<mem_file*>(f)->pos);
}

constexpr mp4_writer_io mem_io = {mem_read, mem_write, mem_seek, mem_tell,
                                  nullptr,  nullptr,   nullptr,  nullptr};

constexpr uint64_t mem_room_unit = 4096;

int mem_insert(void* f, uint64_t offset, uint64_t n) {
    auto& m = *static_cast<mem_file*>(f);
    if (!m.can_insert)
        return mp4_io_unsupported;
    if (m.insert_error != 0)
        return m.insert_error;
    if (offset % mem_room_unit != 0 || n % mem_room_unit != 0 || offset >= m.bytes.size())
        return EINVAL;
    m.bytes.insert(m.bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, 0);
    ++m.inserts;
    return 0;
}

uint32_t mem_unit(void*) {
    return mem_room_unit;
}

// A file that can open room at its head, as ext4 and XFS can.
constexpr mp4_writer_io room_io = {mem_read,   mem_write, mem_seek, mem_tell,
                                   mem_insert, mem_unit,  nullptr,  nullptr};

int mem_write_parts(void* f, const mp4_io_part* parts, size_t count) {
    static_cast<mem_file*>(f)->gathers.push_back(count);
    for (size_t i = 0; i < count; ++i) {
        if (const int rc = mem_write(f, parts[i].data, parts[i].bytes))
            return rc;
    }
    return 0;
}

int mem_reserve(void* f, uint64_t offset, uint64_t n) {
    static_cast<mem_file*>(f)->reserved.emplace_back(offset, offset + n);
    return 0;
}

// A file with gather writes that can be asked for disk space ahead.
constexpr mp4_writer_io gather_io = {mem_read, mem_write, mem_seek,        mem_tell,
                                     nullptr,  nullptr,   mem_write_parts, mem_reserve};

// Stand-ins: the structure tests never decode, so any bytes will do.
const std::vector<uint8_t> avc_record = {1,    0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0,    4,   0x67,
                                         0x42, 0xC0, 0x1E, 1,    0,    2,    0x68, 0xCE};
const std::vector<uint8_t> audio_config = {0x12, 0x10};  // AAC LC, 44100 Hz, stereo

// The bytes of sample i of a track: recognisable after the fast-start move.
std::vector<uint8_t> sample_bytes(int track, size_t i, size_t size) {
    std::vector<uint8_t> b(size);
    for (size_t k = 0; k < size; ++k)
        b[k] = static_cast<uint8_t>(track * 101 + i * 7 + k);
    return b;
}

struct sample_spec {
    size_t size;
    int64_t pts;
    int64_t dts;
    bool key;
};

// Hands one sample (its bytes, its times and key flag) to the writer: 0,
// or the writer's error.
using hand_sample = std::function<int(mp4_writer*, int track, const std::vector<uint8_t>& data,
                                      const sample_spec&)>;

int hand_whole(mp4_writer* w, int track, const std::vector<uint8_t>& data, const sample_spec& s) {
    return mp4::write_sample(w, track, data.data(), data.size(), s.pts, s.dts,
                             s.key ? mp4_sample_key : 0);
}

// Writes one video track (and an audio track when audio is not empty) into
// f through io, with `reserve` bytes of room for moov, and finishes; false
// when a call failed.
bool write_movie_to(mem_file& f, const mp4_writer_io& io, uint64_t reserve,
                    const std::vector<sample_spec>& video, const std::vector<sample_spec>& audio,
                    const hand_sample& hand = hand_whole) {
    mp4_writer* w = mp4::create(io, &f);
    if (w == nullptr)
        return false;
    if (mp4::reserve_index(w, reserve) != 0) {
        mp4::finish(w);
        return false;
    }
    const int v =
        mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(), avc_record.size());
    const int a = audio.empty() ? -1
                                : mp4::add_audio_track(w, mp4_object_aac, 2, 16, 44100,
                                                       audio_config.data(), audio_config.size());
    // Interleaved by decode time, as the export writes them.
    size_t vi = 0, ai = 0;
    while (vi < video.size() || ai < audio.size()) {
        const bool take_video =
            ai >= audio.size() || (vi < video.size() && video[vi].dts <= audio[ai].dts);
        const int track = take_video ? v : a;
        const sample_spec& s = take_video ? video[vi] : audio[ai];
        const size_t i = take_video ? vi++ : ai++;
        if (hand(w, track, sample_bytes(track, i, s.size), s) != 0) {
            mp4::finish(w);
            return false;
        }
    }
    return mp4::finish(w) == 0;
}

// The same through a file that can only move its data; the file's bytes,
// or empty when a call failed.
std::vector<uint8_t> write_movie(const std::vector<sample_spec>& video,
                                 const std::vector<sample_spec>& audio = {}) {
    mem_file f;
    return write_movie_to(f, mem_io, 0, video, audio) ? f.bytes : std::vector<uint8_t>{};
}

// Video at the export's times: first at 60 ms, +40 ms, a key frame every 25.
std::vector<sample_spec> export_video(size_t n, size_t size = 300) {
    std::vector<sample_spec> s;
    for (size_t i = 0; i < n; ++i) {
        const auto t = static_cast<int64_t>(60 + 40 * i);
        s.push_back({size + i % 17, t, t, i % 25 == 0});
    }
    return s;
}

// AAC frames at 44100 Hz: 1024 samples each, times rounded to ms.
std::vector<sample_spec> export_audio(size_t n) {
    std::vector<sample_spec> s;
    for (size_t i = 0; i < n; ++i) {
        const auto t = static_cast<int64_t>(60 + (i * 1024 * 1000 + 22050) / 44100);
        s.push_back({200 + i % 5, t, t, true});
    }
    return s;
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, const boxes::box& b, uint64_t at) {
    return read_u32_be(bytes.data() + b.payload() + at);
}

std::vector<boxes::expected_sample> expected(const std::vector<sample_spec>& specs) {
    std::vector<boxes::expected_sample> e;
    const int64_t first = specs.empty() ? 0 : specs[0].dts;
    for (const auto& s : specs)
        e.push_back({s.size, static_cast<uint64_t>(s.dts - first), s.key});
    return e;
}

TEST(mp4_writer, layout_with_video_and_audio) {
    const auto video = export_video(60);
    const auto audio = export_audio(100);
    const auto bytes = write_movie(video, audio);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(boxes::top_level_is(bytes, {"ftyp", "moov", "mdat"}));

    const std::vector<uint8_t> ftyp = {0,   0,   0,   32,  'f', 't', 'y', 'p', 'i', 's', 'o',
                                       'm', 0,   0,   2,   0,   'i', 's', 'o', 'm', 'i', 's',
                                       'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'};
    EXPECT_TRUE(std::equal(ftyp.begin(), ftyp.end(), bytes.begin()));

    const std::vector<std::vector<sample_spec>> tracks = {video, audio};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        boxes::sample_table table;
        std::string error;
        ASSERT_TRUE(boxes::read_sample_table(bytes, t, table, &error)) << error;
        EXPECT_EQ(table.handler, t == 0 ? "vide" : "soun");
        EXPECT_EQ(table.timescale, 1000u);
        EXPECT_TRUE(boxes::samples_are(table, expected(tracks[t])));
        EXPECT_TRUE(boxes::samples_inside_mdat(bytes, table));
        // The fast-start move kept every sample's bytes.
        for (size_t i = 0; i < table.sizes.size(); ++i) {
            const auto want = sample_bytes(t, i, table.sizes[i]);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + table.offsets[i]))
                << "sample " << i << " of track " << t << " moved wrongly";
        }
    }
    const std::string handlers[] = {"VideoHandler", "SoundHandler"};
    for (int t = 0; t < 2; ++t) {
        boxes::box hdlr = boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]/mdia/hdlr");
        ASSERT_TRUE(hdlr.found());
        EXPECT_EQ(std::string(bytes.begin() + hdlr.payload() + 24, bytes.begin() + hdlr.end()),
                  handlers[t] + '\0');
        boxes::box mdhd = boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]/mdia/mdhd");
        EXPECT_EQ(read_u16_be(bytes.data() + mdhd.payload() + 20), mp4::mp4_language_und);
    }
    EXPECT_TRUE(boxes::find(bytes, "moov/trak[0]/mdia/minf/vmhd").found());
    EXPECT_TRUE(boxes::find(bytes, "moov/trak[1]/mdia/minf/smhd").found());
    EXPECT_TRUE(boxes::find(bytes, "moov/trak[0]/mdia/minf/stbl/stsd/avc1/avcC").found());
    EXPECT_TRUE(boxes::find(bytes, "moov/trak[1]/mdia/minf/stbl/stsd/mp4a/esds").found());
    EXPECT_TRUE(boxes::find(bytes, "moov/trak[0]/mdia/minf/dinf/dref").found());
}

// mdhd sums the sample durations (the last one repeating the delta before
// it), tkhd adds the empty edit, mvhd takes the longest track.
TEST(mp4_writer, durations_and_edit_list) {
    const auto video = export_video(50);   // 60 .. 2020, last lasts 40: media 2000
    const auto audio = export_audio(100);  // 60 .. 60+2299, last delta 23: media 2322
    const auto bytes = write_movie(video, audio);
    ASSERT_FALSE(bytes.empty());
    const uint64_t media[] = {2000, 2299 + 23};
    uint64_t longest = 0;
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        boxes::sample_table table;
        ASSERT_TRUE(boxes::read_sample_table(bytes, t, table));
        EXPECT_EQ(table.media_duration, media[t]);
        ASSERT_TRUE(table.has_elst);
        EXPECT_EQ(table.empty_edit, 60u);
        EXPECT_EQ(table.media_time, 0);
        EXPECT_EQ(table.edit_duration, 60 + media[t]);
        boxes::box tkhd = boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]/tkhd");
        ASSERT_TRUE(tkhd.found());
        EXPECT_EQ(bytes[tkhd.offset + 11], 3) << "tkhd flags: enabled, in movie";
        EXPECT_EQ(u32_at(bytes, tkhd, 20), 60 + media[t]);
        longest = std::max(longest, 60 + media[t]);
    }
    boxes::box mvhd = boxes::find(bytes, "moov/mvhd");
    EXPECT_EQ(u32_at(bytes, mvhd, 12), 1000u);
    EXPECT_EQ(u32_at(bytes, mvhd, 16), longest);
    EXPECT_EQ(u32_at(bytes, mvhd, 96), 3u) << "next_track_ID";
}

TEST(mp4_writer, no_edit_list_when_the_first_sample_is_at_zero) {
    std::vector<sample_spec> video;
    for (int i = 0; i < 5; ++i)
        video.push_back({100, 40 * i, 40 * i, i == 0});
    const auto bytes = write_movie(video);
    ASSERT_FALSE(bytes.empty());
    EXPECT_FALSE(boxes::find(bytes, "moov/trak[0]/edts").found());
    boxes::box tkhd = boxes::find(bytes, "moov/trak[0]/tkhd");
    EXPECT_EQ(u32_at(bytes, tkhd, 20), 200u);
}

// Presentation after decode (pts > dts) goes into ctts; the edit starts
// the media at the first presentation time and runs to the end of the
// sample presented last, which can lie past the last decode time.
TEST(mp4_writer, composition_offsets) {
    struct row {
        const char* name;
        std::vector<sample_spec> video;
        uint64_t empty_edit;
        int64_t media_time;
        uint64_t edit_duration;  // both edits: the presentation ends there
    };
    const row rows[] = {
        // Presented at 140, 180, 260 (+40): until 300 ms.
        {"reordered",
         {{100, 140, 60, true}, {100, 260, 100, false}, {100, 180, 140, false}},
         140,
         80,
         300},
        {"one sample presented long after its decode time",
         {{100, 1000, 60, true}},
         1000,
         940,
         1040},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto bytes = write_movie(r.video);
        ASSERT_FALSE(bytes.empty());
        boxes::box ctts = boxes::find(bytes, "moov/trak[0]/mdia/minf/stbl/ctts");
        ASSERT_TRUE(ctts.found());
        boxes::sample_table table;
        ASSERT_TRUE(boxes::read_sample_table(bytes, 0, table));
        EXPECT_EQ(table.empty_edit, r.empty_edit);
        EXPECT_EQ(table.media_time, r.media_time);
        EXPECT_EQ(table.edit_duration, r.edit_duration);
        boxes::box tkhd = boxes::find(bytes, "moov/trak[0]/tkhd");
        EXPECT_EQ(bytes[tkhd.offset + 8], 0) << "tkhd version 0";
        EXPECT_EQ(u32_at(bytes, tkhd, 20), r.edit_duration);
    }
}

// A missing stss means every sample is a sync sample.
TEST(mp4_writer, stss_rules) {
    struct row {
        const char* name;
        std::vector<bool> keys;
        bool present;
        std::vector<uint32_t> entries;
        bool audio = false;
    };
    const row rows[] = {
        {"all key", {true, true, true}, false, {}},
        {"none key", {false, false, false}, true, {}},
        {"some key", {true, false, false, true, false}, true, {1, 4}},
        {"first not key", {false, true}, true, {2}},
        // The export writes AAC frames with flags 0; each is still a sync sample.
        {"audio written without key flags", {false, false, false}, false, {}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<sample_spec> samples;
        for (size_t i = 0; i < r.keys.size(); ++i) {
            samples.push_back(
                {50, static_cast<int64_t>(40 * i), static_cast<int64_t>(40 * i), r.keys[i]});
        }
        const auto bytes = r.audio ? write_movie({}, samples) : write_movie(samples);
        ASSERT_FALSE(bytes.empty());
        boxes::sample_table table;
        ASSERT_TRUE(boxes::read_sample_table(bytes, r.audio ? 1 : 0, table));
        EXPECT_EQ(table.has_stss, r.present);
        EXPECT_EQ(table.sync, r.entries);
    }
}

// The last sample lasts as long as the last non-zero delta before it; a
// lone sample lasts one frame at 25 fps (video) or one AAC frame (audio).
TEST(mp4_writer, last_sample_duration) {
    struct row {
        const char* name;
        bool video;
        std::vector<int64_t> times;
        uint64_t last;
    };
    const row rows[] = {
        {"steady video", true, {60, 100, 140}, 40},     {"uneven video", true, {60, 100, 133}, 33},
        {"repeated last time", true, {60, 93, 93}, 33}, {"one video sample", true, {60}, 40},
        {"one audio sample", false, {60}, 23},          {"two audio samples", false, {60, 83}, 23},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<sample_spec> samples;
        for (int64_t t : r.times)
            samples.push_back({10, t, t, true});
        mem_file f;
        mp4_writer* w = mp4::create(mem_io, &f);
        ASSERT_NE(w, nullptr);
        const int track = r.video ? mp4::add_video_track(w, mp4_object_h264, 320, 240,
                                                         avc_record.data(), avc_record.size())
                                  : mp4::add_audio_track(w, mp4_object_aac, 2, 16, 44100,
                                                         audio_config.data(), audio_config.size());
        ASSERT_EQ(track, 0);
        for (const auto& s : samples) {
            ASSERT_EQ(mp4::write_sample(w, track, "0123456789", s.size, s.pts, s.dts, 1), 0);
        }
        ASSERT_EQ(mp4::finish(w), 0);
        boxes::sample_table table;
        ASSERT_TRUE(boxes::read_sample_table(f.bytes, 0, table));
        ASSERT_EQ(table.durations.size(), r.times.size());
        EXPECT_EQ(table.durations.back(), r.last);
        EXPECT_EQ(table.media_duration,
                  static_cast<uint64_t>(r.times.back() - r.times[0]) + r.last);
    }
}

// stsc entries from a track's chunks: (first chunk, samples per chunk).
std::vector<std::pair<uint32_t, uint32_t>> stsc_entries(const std::vector<uint8_t>& bytes, int t) {
    boxes::box stsc =
        boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]/mdia/minf/stbl/stsc");
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (!stsc.found())
        return out;
    const uint32_t n = u32_at(bytes, stsc, 4);
    for (uint32_t i = 0; i < n; ++i) {
        out.emplace_back(u32_at(bytes, stsc, 8 + 12 * i), u32_at(bytes, stsc, 12 + 12 * i));
    }
    return out;
}

TEST(mp4_writer, chunks) {
    using entries = std::vector<std::pair<uint32_t, uint32_t>>;
    {
        SCOPED_TRACE("one track: half a second, 13 frames of 40 ms, then the rest");
        const auto bytes = write_movie(export_video(30));
        EXPECT_EQ(stsc_entries(bytes, 0), (entries{{1, 13}, {3, 4}}));
    }
    {
        SCOPED_TRACE("1 MiB: samples of 400 KiB close a chunk after three");
        const auto bytes = write_movie(export_video(7, 400 << 10));
        EXPECT_EQ(stsc_entries(bytes, 0), (entries{{1, 3}, {3, 1}}));
    }
    {
        SCOPED_TRACE("two tracks: each change of track starts a chunk");
        const std::vector<sample_spec> video = {
            {10, 0, 0, true}, {10, 40, 40, false}, {10, 80, 80, false}};
        const std::vector<sample_spec> audio = {{5, 50, 50, true}, {5, 60, 60, true}};
        const auto bytes = write_movie(video, audio);
        EXPECT_EQ(stsc_entries(bytes, 0), (entries{{1, 2}, {2, 1}}));
        EXPECT_EQ(stsc_entries(bytes, 1), (entries{{1, 2}}));
    }
}

// moov with every chunk offset and the clock's times zeroed: all that two
// layouts of the same samples may differ in (the two files may be written
// on either side of a second).
std::vector<uint8_t> moov_without_offsets(const std::vector<uint8_t>& file) {
    const std::vector<uint8_t> bytes = boxes::without_clock_times(file);
    const boxes::box moov = boxes::find(bytes, "moov");
    if (!moov.found())
        return {};
    std::vector<uint8_t> out(bytes.begin() + static_cast<std::ptrdiff_t>(moov.offset),
                             bytes.begin() + static_cast<std::ptrdiff_t>(moov.end()));
    for (int t = 0; boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]").found(); ++t) {
        for (const char* name : {"stco", "co64"}) {
            const boxes::box b =
                boxes::find(bytes, "moov/trak[" + std::to_string(t) + "]/mdia/minf/stbl/" + name);
            if (b.found()) {
                std::fill(out.begin() + static_cast<std::ptrdiff_t>(b.payload() + 8 - moov.offset),
                          out.begin() + static_cast<std::ptrdiff_t>(b.end() - moov.offset), 0);
            }
        }
    }
    return out;
}

// Every way of making room for moov gives the same movie: the same moov
// but for its chunk offsets and the same sample bytes, with at most a free
// box between moov and mdat. Reserved room that fits needs neither opened
// room nor a move (no read at all); opened room is a multiple of the unit.
TEST(mp4_writer, fast_start_ways_give_the_same_movie) {
    const auto video = export_video(60);
    const auto audio = export_audio(100);
    mem_file plain;
    ASSERT_TRUE(write_movie_to(plain, mem_io, 0, video, audio));
    ASSERT_TRUE(boxes::top_level_is(plain.bytes, {"ftyp", "moov", "mdat"}));
    struct row {
        const char* name;
        const mp4_writer_io* io;
        bool can_insert;
        uint64_t reserve;
        bool free_box;
        int inserts;
        bool moved;
    };
    const row rows[] = {
        {"room opened", &room_io, true, 0, true, 1, false},
        {"the file cannot open room: moved", &room_io, false, 0, false, 0, true},
        {"reserved room fits", &room_io, true, 20000, true, 0, false},
        {"reserved room fits, no room callbacks", &mem_io, false, 20000, true, 0, false},
        {"reserved room too small: opened", &room_io, true, 100, true, 1, false},
        {"reserved room too small, none opened: moved", &room_io, false, 100, false, 0, true},
    };
    const std::vector<std::vector<sample_spec>> tracks = {video, audio};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mem_file f;
        f.can_insert = r.can_insert;
        ASSERT_TRUE(write_movie_to(f, *r.io, r.reserve, video, audio));
        const std::vector<std::string> layout =
            r.free_box ? std::vector<std::string>{"ftyp", "moov", "free", "mdat"}
                       : std::vector<std::string>{"ftyp", "moov", "mdat"};
        EXPECT_TRUE(boxes::top_level_is(f.bytes, layout));
        EXPECT_EQ(f.inserts, r.inserts);
        EXPECT_EQ(f.reads > 0, r.moved);
        EXPECT_EQ(moov_without_offsets(f.bytes), moov_without_offsets(plain.bytes));
        const boxes::box mdat = boxes::find(f.bytes, "mdat");
        if (r.inserts > 0) {
            EXPECT_EQ((mdat.payload() - (mp4::ftyp_size + 16 + r.reserve)) % mem_room_unit, 0u);
        }
        for (int t = 0; t < 2; ++t) {
            boxes::sample_table table;
            ASSERT_TRUE(boxes::read_sample_table(f.bytes, t, table));
            EXPECT_TRUE(boxes::samples_are(table, expected(tracks[t])));
            EXPECT_TRUE(boxes::samples_inside_mdat(f.bytes, table));
            for (size_t i = 0; i < table.sizes.size(); ++i) {
                const auto want = sample_bytes(t, i, table.sizes[i]);
                ASSERT_TRUE(
                    std::equal(want.begin(), want.end(),
                               f.bytes.begin() + static_cast<std::ptrdiff_t>(table.offsets[i])))
                    << "sample " << i << " of track " << t;
            }
        }
    }
}

// A file that could open room but fails doing so fails the finish; one that
// has written samples can no longer reserve room.
TEST(mp4_writer, failing_room_and_late_reservation) {
    mem_file f;
    f.can_insert = true;
    f.insert_error = disk_full;
    EXPECT_FALSE(write_movie_to(f, room_io, 0, export_video(5), {}));

    mem_file g;
    mp4_writer* w = mp4::create(mem_io, &g);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(
        mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(), avc_record.size()),
        0);
    const auto data = sample_bytes(0, 0, 10);
    ASSERT_EQ(mp4::write_sample(w, 0, data.data(), data.size(), 0, 0, mp4_sample_key), 0);
    EXPECT_EQ(mp4::reserve_index(w, 4096), -1);
    EXPECT_EQ(mp4::finish(w), 0);
    EXPECT_TRUE(boxes::top_level_is(g.bytes, {"ftyp", "moov", "mdat"}));
}

// How a test hands a sample to the writer.
enum class handing { whole, length_and_rest, many_small_parts };

// Hands samples over as parts or whole, in batches of `batch` samples (0:
// none). Parts of up to mp4_copied_part_max bytes and whole samples come
// from one scratch buffer that is spoilt after every call: the writer must
// have copied them. The larger parts stay untouched until their batch has
// ended (the hander lives until the movie is finished).
struct batch_hander {
    handing how;
    size_t batch;
    size_t in_batch = 0;
    std::vector<std::vector<uint8_t>> held;  // the batch's borrowed bytes
    std::vector<uint8_t> scratch;

    int operator()(mp4_writer* w, int track, const std::vector<uint8_t>& data,
                   const sample_spec& s) {
        if (batch > 0 && in_batch == 0)
            mp4::begin_batch(w);
        const int flags = s.key ? mp4_sample_key : 0;
        int rc = 0;
        if (how == handing::whole) {
            scratch = data;
            rc = mp4::write_sample(w, track, scratch.data(), scratch.size(), s.pts, s.dts, flags);
        } else {
            rc = write_parts(w, track, data, s.pts, s.dts, flags);
        }
        std::fill(scratch.begin(), scratch.end(), 0xEE);
        if (batch > 0 && ++in_batch == batch) {
            rc = rc != 0 ? rc : mp4::end_batch(w);
            in_batch = 0;
            held.clear();
        }
        return rc;
    }

    // A 4-byte first part, then the rest in one part or in parts of 3 bytes.
    int write_parts(mp4_writer* w, int track, const std::vector<uint8_t>& data, int64_t pts,
                    int64_t dts, int flags) {
        std::vector<std::pair<size_t, size_t>> cuts;  // [from, from + n)
        const size_t step = how == handing::many_small_parts ? 3 : data.size();
        const size_t first = std::min<size_t>(4, data.size());
        cuts.emplace_back(0, first);
        for (size_t at = first; at < data.size(); at += step)
            cuts.emplace_back(at, std::min(step, data.size() - at));
        scratch.assign(data.begin(), data.end());
        std::vector<mp4_io_part> parts;
        for (const auto& [from, n] : cuts) {
            if (n <= mp4_copied_part_max) {
                parts.push_back({scratch.data() + from, n});
            } else {
                held.emplace_back(data.begin() + static_cast<long>(from),
                                  data.begin() + static_cast<long>(from + n));
                parts.push_back({held.back().data(), n});
            }
        }
        return mp4::write_sample_parts(w, track, parts.data(), parts.size(), pts, dts, flags);
    }
};

// However the samples reach the writer (whole or in parts, alone or in
// batches, through gather writes or plain ones), the file is the same.
// Batches gather their bytes into few writes of at most mp4_io_max_parts
// parts; an output of less than a MiB asks for no disk space ahead.
TEST(mp4_writer, samples_in_parts_and_batches_make_the_same_file) {
    auto video = export_video(80, 700);
    video[5].size = 0;
    video[30].size = 100 << 10;  // larger than what the writer copies into
    video[31].size = 200;
    const auto audio = export_audio(130);
    mem_file whole;
    ASSERT_TRUE(write_movie_to(whole, mem_io, 20000, video, audio));
    struct row {
        const char* name;
        const mp4_writer_io* io;
        handing how;
        size_t batch;
    } rows[] = {
        {"whole samples, gather writes", &gather_io, handing::whole, 0},
        {"length and rest", &mem_io, handing::length_and_rest, 0},
        {"length and rest, batches of 7", &mem_io, handing::length_and_rest, 7},
        {"length and rest, batches of 7, gather writes", &gather_io, handing::length_and_rest, 7},
        {"one batch, gather writes", &gather_io, handing::length_and_rest, 1000},
        {"whole samples in one batch", &gather_io, handing::whole, 1000},
        {"parts of 3 bytes in one batch", &gather_io, handing::many_small_parts, 1000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mem_file f;
        ASSERT_TRUE(
            write_movie_to(f, *r.io, 20000, video, audio, batch_hander{r.how, r.batch, 0, {}, {}}));
        EXPECT_TRUE(boxes::same_movie(f.bytes, whole.bytes));
        if (r.io != &gather_io)
            continue;
        for (size_t n : f.gathers)
            EXPECT_LE(n, mp4_io_max_parts);
        if (r.batch > 7) {
            EXPECT_LT(f.gathers.size(), 20u) << "a batch gathers its samples";
        }
        EXPECT_TRUE(f.reserved.empty());
    }
}

// Disk space is asked for ahead of the media data once a MiB of it is
// written, in order and without holes up to its end, each step as far
// ahead as the data has come (at least a MiB).
TEST(mp4_writer, disk_space_asked_for_ahead_after_the_first_mib) {
    const auto video = export_video(120, 100 << 10);
    mem_file f;
    ASSERT_TRUE(write_movie_to(f, gather_io, 20000, video, {},
                               batch_hander{handing::length_and_rest, 10, 0, {}, {}}));
    const boxes::box mdat = boxes::find(f.bytes, "mdat");
    ASSERT_FALSE(f.reserved.empty());
    EXPECT_GE(f.reserved.front().first, mdat.payload() + (1 << 20));
    EXPECT_LT(f.reserved.front().first, mdat.payload() + (2 << 20));
    for (size_t i = 1; i < f.reserved.size(); ++i)
        EXPECT_EQ(f.reserved[i].first, f.reserved[i - 1].second);
    EXPECT_GE(f.reserved.back().second, mdat.end());
    EXPECT_LT(f.reserved.size(), 6u) << "steps that grow with the data";
}

// A gather write that fails inside a batch fails the call that made it, or
// end_batch, and every call after it; finish fails too.
TEST(mp4_writer, a_failed_gather_write_is_kept) {
    const uint64_t head = mp4::ftyp_size + 16;
    for (uint64_t fail_after : {head, head + (300 << 10)}) {
        SCOPED_TRACE(fail_after);
        mem_file f;
        f.fail_write_after = fail_after;
        mp4_writer* w = mp4::create(gather_io, &f);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(),
                                       avc_record.size()),
                  0);
        const std::vector<uint8_t> data(50 << 10, 0xAB);
        const mp4_io_part part{data.data(), data.size()};
        mp4::begin_batch(w);
        int first_error = 0;
        for (int i = 0; i < 12 && first_error == 0; ++i)
            first_error = mp4::write_sample_parts(w, 0, &part, 1, 40 * i, 40 * i, 0);
        if (first_error == 0)
            first_error = mp4::end_batch(w);
        EXPECT_EQ(first_error, disk_full);
        EXPECT_EQ(mp4::write_sample(w, 0, "ab", 2, 1000, 1000, 0), disk_full);
        EXPECT_EQ(mp4::end_batch(w), disk_full);
        EXPECT_NE(mp4::finish(w), 0);
    }
}

TEST(mp4_writer, zero_size_samples) {
    std::vector<sample_spec> video = export_video(10);
    video[0].size = 0;
    video[4].size = 0;
    video[9].size = 0;
    const auto bytes = write_movie(video);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(boxes::top_level_is(bytes, {"ftyp", "moov", "mdat"}));
    boxes::sample_table table;
    ASSERT_TRUE(boxes::read_sample_table(bytes, 0, table));
    EXPECT_TRUE(boxes::samples_are(table, expected(video)));
    EXPECT_TRUE(boxes::samples_inside_mdat(bytes, table));
}

// esds: bufferSizeDB the largest sample, maxBitrate the peak over any one
// second, avgBitrate over the track.
TEST(mp4_writer, esds_rates) {
    // Frames of 100 bytes every 250 ms around a burst of 8 frames of 1000 bytes
    // 100 ms apart: the peak second holds the burst and one small frame.
    std::vector<sample_spec> audio;
    int64_t t = 60;
    for (int i = 0; i < 8; ++i, t += 250)
        audio.push_back({100, t, t, true});
    for (int i = 0; i < 8; ++i, t += 100)
        audio.push_back({1000, t, t, true});
    for (int i = 0; i < 8; ++i, t += 250)
        audio.push_back({100, t, t, true});
    const auto bytes = write_movie(export_video(2), audio);
    ASSERT_FALSE(bytes.empty());
    boxes::box esds = boxes::find(bytes, "moov/trak[1]/mdia/minf/stbl/stsd/mp4a/esds");
    ASSERT_TRUE(esds.found());
    const uint8_t* p = bytes.data() + esds.payload() + 4;
    ASSERT_EQ(p[0], 0x03);  // ES_Descriptor, one-byte size
    const uint8_t* dcd = p + 2 + 3;
    ASSERT_EQ(dcd[0], 0x04);
    EXPECT_EQ(dcd[2], mp4_object_aac);
    EXPECT_EQ(dcd[3], 0x15);
    const uint32_t buffer_size = (dcd[4] << 16) | (dcd[5] << 8) | dcd[6];
    EXPECT_EQ(buffer_size, 1000u);
    EXPECT_EQ(read_u32_be(dcd + 7), 8100u * 8) << "maxBitrate: the burst and one frame before it";
    const uint64_t duration = 8 * 250 + 8 * 100 + 8 * 250;  // last sample repeats 250
    EXPECT_EQ(read_u32_be(dcd + 11), (8 * 100 + 8 * 1000 + 8 * 100) * 8 * 1000 / duration);
    const uint8_t* dsi = dcd + 15;
    ASSERT_EQ(dsi[0], 0x05);
    ASSERT_EQ(dsi[1], audio_config.size());
    EXPECT_TRUE(std::equal(audio_config.begin(), audio_config.end(), dsi + 2));
}

// Readers divide by the rates, so they stay above 0 even for a track with
// one sample or none.
TEST(mp4_writer, esds_rates_stay_above_zero) {
    for (int samples : {0, 1}) {
        SCOPED_TRACE(samples);
        mem_file f;
        mp4_writer* w = mp4::create(mem_io, &f);
        ASSERT_EQ(mp4::add_audio_track(w, mp4_object_aac, 2, 16, 44100, audio_config.data(),
                                       audio_config.size()),
                  0);
        if (samples == 1) {
            ASSERT_EQ(mp4::write_sample(w, 0, "abc", 3, 60, 60, 1), 0);
        }
        ASSERT_EQ(mp4::finish(w), 0);
        boxes::box esds = boxes::find(f.bytes, "moov/trak[0]/mdia/minf/stbl/stsd/mp4a/esds");
        ASSERT_TRUE(esds.found());
        const uint8_t* dcd = f.bytes.data() + esds.payload() + 4 + 5;
        EXPECT_GT(read_u32_be(dcd + 11), 0u) << "avgBitrate";
        EXPECT_GE(read_u32_be(dcd + 7), read_u32_be(dcd + 11)) << "maxBitrate";
    }
}

TEST(mp4_writer, mp4a_sample_rate_field) {
    const std::pair<uint32_t, uint32_t> rows[] = {
        {8000, 8000u << 16}, {44100, 44100u << 16}, {65535, 65535u << 16}, {88200, 0}, {96000, 0}};
    for (const auto& [rate, field] : rows) {
        EXPECT_EQ(mp4::mp4a_sample_rate_field(rate), field) << rate;
    }
}

// hvcC of an hvc1 track holds the record as given; the record marks its
// arrays complete where it is made (write_hevc_record).
TEST(mp4_writer, hvcc_is_the_record_as_given) {
    std::vector<uint8_t> rec(22, 0);
    rec[0] = 1;
    rec.push_back(4);  // numOfArrays
    for (uint8_t type : std::vector<uint8_t>{32, 33, 34, 39}) {
        const auto header = static_cast<uint8_t>(type << 1);  // first NAL header byte
        rec.insert(rec.end(), {type, 0, 1, 0, 2, header, 1});
    }
    struct row {
        const char* name;
        std::vector<uint8_t> config;
        std::vector<uint8_t> expected;
    };
    std::vector<uint8_t> marked = rec;
    for (size_t at : {23, 30, 37})
        marked[at] |= 0x80;
    std::vector<uint8_t> cut(rec.begin(), rec.end() - 1);  // last unit runs past the end
    const row rows[] = {{"unmarked left as given", rec, rec},
                        {"marked left as given", marked, marked},
                        {"truncated left as given", cut, cut}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        mem_file f;
        mp4_writer* w = mp4::create(mem_io, &f);
        ASSERT_EQ(
            mp4::add_video_track(w, mp4_object_h265, 320, 240, r.config.data(), r.config.size()),
            0);
        ASSERT_EQ(mp4::write_sample(w, 0, "abcd", 4, 0, 0, mp4_sample_key), 0);
        ASSERT_EQ(mp4::finish(w), 0);
        boxes::box hvcc = boxes::find(f.bytes, "moov/trak[0]/mdia/minf/stbl/stsd/hvc1/hvcC");
        ASSERT_TRUE(hvcc.found());
        EXPECT_EQ(
            std::vector<uint8_t>(f.bytes.begin() + hvcc.payload(), f.bytes.begin() + hvcc.end()),
            r.expected);
    }
}

// A cue sample: 16-bit length, then the text.
std::vector<uint8_t> cue(const std::string& text) {
    std::vector<uint8_t> b(2 + text.size());
    put_u16_be(b.data(), static_cast<uint16_t>(text.size()));
    std::copy(text.begin(), text.end(), b.begin() + 2);
    return b;
}

std::string text_of(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Video, then a text track whose cues come at given times; the file's bytes.
std::vector<uint8_t> write_with_cues(const std::vector<sample_spec>& video,
                                     const std::vector<int64_t>& cue_times) {
    mem_file f;
    mp4_writer* w = mp4::create(mem_io, &f);
    const int v =
        mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(), avc_record.size());
    const int t = mp4::add_text_track(w, 320, 240);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(t, 1);
    size_t next_cue = 0;
    auto cues_until = [&](int64_t dts) {
        while (next_cue < cue_times.size() && cue_times[next_cue] <= dts) {
            const auto c = cue("cue " + std::to_string(next_cue));
            const int64_t at = cue_times[next_cue++];
            EXPECT_EQ(mp4::write_sample(w, t, c.data(), c.size(), at, at, 0), 0);
        }
    };
    for (size_t i = 0; i < video.size(); ++i) {
        const auto data = sample_bytes(v, i, video[i].size);
        EXPECT_EQ(mp4::write_sample(w, v, data.data(), data.size(), video[i].pts, video[i].dts,
                                    video[i].key ? mp4_sample_key : 0),
                  0);
        cues_until(video[i].dts);
    }
    cues_until(INT64_MAX);
    EXPECT_EQ(mp4::finish(w), 0);
    return f.bytes;
}

// The text track: disabled, handler sbtl with a null media header, the
// tx3g entry, every cue a sync sample; its last cue lasts to the end of
// the video, or one second when the video ends before it.
TEST(mp4_writer, text_track) {
    struct row {
        const char* name;
        size_t video_frames;
        std::vector<int64_t> cues;
        std::vector<uint64_t> durations;
    };
    const row rows[] = {
        // Video 60 .. 60+99*40, ending at 4060.
        {"cues every second", 100, {60, 1060, 2060, 3060}, {1000, 1000, 1000, 1000}},
        {"last cue up to the video's end", 100, {60, 1060, 1100}, {1000, 40, 2960}},
        {"one cue over one frame", 1, {60}, {40}},
        {"a cue where the video ends", 1, {60, 100}, {40, 1000}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto bytes = write_with_cues(export_video(r.video_frames), r.cues);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(boxes::top_level_is(bytes, {"ftyp", "moov", "mdat"}));
        boxes::sample_table table;
        std::string error;
        ASSERT_TRUE(boxes::read_sample_table(bytes, 1, table, &error)) << error;
        EXPECT_EQ(table.handler, "sbtl");
        EXPECT_FALSE(table.has_stss) << "every cue is a sync sample";
        EXPECT_EQ(table.durations, r.durations);
        EXPECT_TRUE(boxes::samples_inside_mdat(bytes, table));
        for (size_t i = 0; i < table.sizes.size(); ++i) {
            EXPECT_EQ(text_of(bytes, table.offsets[i] + 2, table.offsets[i] + table.sizes[i]),
                      "cue " + std::to_string(i));
        }
        ASSERT_TRUE(table.has_elst);
        EXPECT_EQ(table.empty_edit, 60u);

        boxes::box tkhd = boxes::find(bytes, "moov/trak[1]/tkhd");
        ASSERT_TRUE(tkhd.found());
        EXPECT_EQ(bytes[tkhd.offset + 11], 2) << "tkhd flags: in movie, not enabled";
        EXPECT_EQ(read_u16_be(bytes.data() + tkhd.payload() + 36), 0) << "volume";
        EXPECT_EQ(u32_at(bytes, tkhd, 76), 320u << 16);
        EXPECT_EQ(u32_at(bytes, tkhd, 80), 240u << 16);
        EXPECT_TRUE(boxes::find(bytes, "moov/trak[1]/mdia/minf/nmhd").found());
        boxes::box hdlr = boxes::find(bytes, "moov/trak[1]/mdia/hdlr");
        EXPECT_EQ(text_of(bytes, hdlr.payload() + 24, hdlr.end()),
                  std::string("TextHandler") + '\0');
    }
    // 240 lines: font size 15 on a 30-line band at the bottom, one font.
    const auto bytes = write_with_cues(export_video(2), {60});
    boxes::box entry = boxes::find(bytes, "moov/trak[1]/mdia/minf/stbl/stsd/tx3g");
    ASSERT_TRUE(entry.found());
    const std::vector<uint8_t> want = {
        0,    0,    0,    0,    0,   0,    0,   1,    // reserved, data_reference_index
        0,    0,    0,    0,    1,   0xFF,            // displayFlags, centre, bottom
        0,    0,    0,    0x80,                       // background
        0,    210,  0,    0,    0,   240,  1,   64,   // text box: top, left, bottom, right
        0,    0,    0,    0,    0,   1,    0,   15,   // style: chars, font 1, plain, size 15
        0xFF, 0xFF, 0xFF, 0xFF,                       // white
        0,    0,    0,    23,   'f', 't',  'a', 'b',  // font table
        0,    1,    0,    1,    10,  'S',  'a', 'n', 's', '-', 'S', 'e', 'r', 'i', 'f'};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + entry.payload(), bytes.begin() + entry.end()),
              want);
}

// The recording time goes into udta twice: ©day, and the creation date key
// of an mdta meta box. Without it there is no udta.
TEST(mp4_writer, recording_time_in_udta) {
    const std::string when = "2021-12-08T10:00:00+0800";
    {
        mem_file f;
        mp4_writer* w = mp4::create(mem_io, &f);
        ASSERT_EQ(mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(),
                                       avc_record.size()),
                  0);
        EXPECT_EQ(mp4::set_recording_time(w, std::string(max_recording_time_len + 1, '1')), -1);
        ASSERT_EQ(mp4::set_recording_time(w, when), 0);
        ASSERT_EQ(mp4::write_sample(w, 0, "abcd", 4, 60, 60, mp4_sample_key), 0);
        ASSERT_EQ(mp4::finish(w), 0);
        const auto& bytes = f.bytes;
        EXPECT_TRUE(boxes::top_level_is(bytes, {"ftyp", "moov", "mdat"}));
        const std::vector<boxes::box> moov = boxes::children(bytes, boxes::find(bytes, "moov"));
        ASSERT_EQ(moov.size(), 3u);
        EXPECT_EQ(moov.back().type, "udta") << "after the tracks";

        boxes::box day = boxes::find(bytes, std::string("moov/udta/") + '\xA9' + "day");
        ASSERT_TRUE(day.found());
        EXPECT_EQ(read_u16_be(bytes.data() + day.payload()), when.size());
        EXPECT_EQ(read_u16_be(bytes.data() + day.payload() + 2), mp4::mp4_language_und);
        EXPECT_EQ(text_of(bytes, day.payload() + 4, day.end()), when);

        boxes::box hdlr = boxes::find(bytes, "moov/udta/meta/hdlr");
        ASSERT_TRUE(hdlr.found());
        EXPECT_EQ(text_of(bytes, hdlr.payload() + 8, hdlr.payload() + 12), "mdta");
        boxes::box keys = boxes::find(bytes, "moov/udta/meta/keys");
        ASSERT_TRUE(keys.found());
        EXPECT_EQ(u32_at(bytes, keys, 4), 1u) << "entry_count";
        EXPECT_EQ(text_of(bytes, keys.payload() + 12, keys.end()),
                  "mdtacom.apple.quicktime.creationdate");
        boxes::box data =
            boxes::find(bytes, "moov/udta/meta/ilst/" + std::string("\0\0\0\1", 4) + "/data");
        ASSERT_TRUE(data.found());
        EXPECT_EQ(u32_at(bytes, data, 0), 1u) << "UTF-8";
        EXPECT_EQ(text_of(bytes, data.payload() + 8, data.end()), when);
    }
    const auto plain = write_movie(export_video(3));
    EXPECT_FALSE(boxes::find(plain, "moov/udta").found());
}

// Further metadata keys follow the creation date in keys and ilst, each
// item typed by its key's index; without a recording time they stand
// alone, and udta has no ©day. Keys and texts out of range are refused.
TEST(mp4_writer, metadata_keys_after_the_creation_date) {
    const std::vector<std::pair<std::string, std::string>> items = {
        {"case", "C-42"}, {"note", ""}, {"operator", "Zo\xC3\xAB"}};
    for (const bool with_time : {true, false}) {
        SCOPED_TRACE(with_time);
        mem_file f;
        mp4_writer* w = mp4::create(mem_io, &f);
        ASSERT_EQ(mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(),
                                       avc_record.size()),
                  0);
        if (with_time) {
            ASSERT_EQ(mp4::set_recording_time(w, "2021-12-08T10:00:00+0800"), 0);
        }
        EXPECT_EQ(mp4::add_metadata(w, "", "x"), -1);
        EXPECT_EQ(mp4::add_metadata(w, std::string(max_metadata_key_len + 1, 'k'), "x"), -1);
        EXPECT_EQ(mp4::add_metadata(w, "k", std::string(max_metadata_text_len + 1, 'x')), -1);
        for (const auto& [key, text] : items)
            ASSERT_EQ(mp4::add_metadata(w, key, text), 0);
        ASSERT_EQ(mp4::write_sample(w, 0, "abcd", 4, 60, 60, mp4_sample_key), 0);
        ASSERT_EQ(mp4::finish(w), 0);
        const auto& bytes = f.bytes;
        EXPECT_EQ(boxes::find(bytes, std::string("moov/udta/") + '\xA9' + "day").found(),
                  with_time);
        std::vector<std::pair<std::string, std::string>> want = items;
        if (with_time) {
            want.insert(want.begin(),
                        {"com.apple.quicktime.creationdate", "2021-12-08T10:00:00+0800"});
        }
        const boxes::box keys = boxes::find(bytes, "moov/udta/meta/keys");
        ASSERT_TRUE(keys.found());
        EXPECT_EQ(u32_at(bytes, keys, 4), want.size()) << "entry_count";
        uint64_t at = keys.payload() + 8;
        const std::vector<boxes::box> ilst =
            boxes::children(bytes, boxes::find(bytes, "moov/udta/meta/ilst"));
        ASSERT_EQ(ilst.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].first);
            const uint32_t size = read_u32_be(bytes.data() + at);
            EXPECT_EQ(text_of(bytes, at + 4, at + size), "mdta" + want[i].first);
            at += size;
            EXPECT_EQ(read_u32_be(bytes.data() + ilst[i].offset + 4), i + 1) << "item type";
            const uint64_t data = ilst[i].payload();
            EXPECT_EQ(text_of(bytes, data + 4, data + 8), "data");
            EXPECT_EQ(read_u32_be(bytes.data() + data + 8), 1u) << "UTF-8";
            EXPECT_EQ(text_of(bytes, data + 16, ilst[i].end()), want[i].second);
        }
        EXPECT_EQ(at, keys.end());
    }
}

TEST(mp4_writer, bad_arguments) {
    mem_file f;
    mp4_writer* w = mp4::create(mem_io, &f);
    ASSERT_NE(w, nullptr);
    EXPECT_LT(
        mp4::add_video_track(w, mp4_object_aac, 320, 240, avc_record.data(), avc_record.size()), 0);
    EXPECT_LT(mp4::add_video_track(w, mp4_object_h264, 320, 240, nullptr, 0), 0);
    EXPECT_LT(mp4::add_audio_track(w, mp4_object_h264, 2, 16, 44100, audio_config.data(), 2), 0);
    EXPECT_LT(mp4::add_audio_track(w, mp4_object_aac, 2, 16, 0, audio_config.data(), 2), 0);
    EXPECT_LT(mp4::add_text_track(w, 0x10000, 240), 0);
    EXPECT_LT(mp4::add_text_track(w, 320, -1), 0);
    EXPECT_LT(mp4::add_text_track(nullptr, 320, 240), 0);
    EXPECT_LT(mp4::set_recording_time(nullptr, "2021"), 0);
    EXPECT_LT(mp4::add_metadata(nullptr, "case", "C-42"), 0);
    ASSERT_EQ(
        mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(), avc_record.size()),
        0);
    for (int track : {-1, 1, 100}) {
        EXPECT_EQ(mp4::write_sample(w, track, "ab", 2, 0, 0, 1), mp4_error_bad_track) << track;
    }
    EXPECT_EQ(mp4::write_sample(w, 0, "ab", 2, 0, 0, 1), 0);
    EXPECT_EQ(mp4::finish(w), 0);
}

// A callback that fails makes write_sample return its error from then on
// and finish return non-zero; a failure during finish also shows there.
TEST(mp4_writer, failing_callbacks) {
    struct row {
        const char* name;
        uint64_t fail_write_after;
        int fail_seek_at;
        int fail_read_at;
        bool create_fails;
        int sample_fails_at;  // -1: every write_sample succeeds
    };
    const uint64_t head = mp4::ftyp_size + 16;
    const row rows[] = {
        {"first write", 0, -1, -1, true, -1},
        {"header cut short", 40, -1, -1, true, -1},
        {"first sample", head, -1, -1, false, 0},
        {"after 1000 bytes of samples", head + 1000, -1, -1, false, 3},
        {"moving the media data", head + 10 * 300 + 1, -1, -1, false, -1},
        {"first seek in finish", UINT64_MAX, 0, -1, false, -1},
        {"last seek in finish", UINT64_MAX, 2, -1, false, -1},
        {"read back in finish", UINT64_MAX, -1, 0, false, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        mem_file f;
        f.fail_write_after = r.fail_write_after;
        f.fail_seek_at = r.fail_seek_at;
        f.fail_read_at = r.fail_read_at;
        mp4_writer* w = mp4::create(mem_io, &f);
        if (r.create_fails) {
            EXPECT_EQ(w, nullptr);
            continue;
        }
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(),
                                       avc_record.size()),
                  0);
        const std::vector<uint8_t> data(300, 0xAB);
        for (int i = 0; i < 10; ++i) {
            const int rc = mp4::write_sample(w, 0, data.data(), data.size(), 40 * i, 40 * i, 1);
            const bool failed = r.sample_fails_at >= 0 && i >= r.sample_fails_at;
            EXPECT_EQ(rc, failed ? disk_full : 0) << "sample " << i;
        }
        EXPECT_NE(mp4::finish(w), 0);
    }
}

// stdio callbacks, as an export would pass them.
int file_write(void* f, const void* data, uint64_t n) {
    return std::fwrite(data, 1, n, static_cast<FILE*>(f)) == n ? 0 : (errno != 0 ? errno : EIO);
}
int file_read(void* f, void* buffer, uint64_t n) {
    return std::fread(buffer, 1, n, static_cast<FILE*>(f)) == n ? 0 : EIO;
}
int file_seek(void* f, uint64_t offset) {
    return fseeko(static_cast<FILE*>(f), static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : errno;
}
int64_t file_tell(void* f) {
    return ftello(static_cast<FILE*>(f));
}

TEST(mp4_writer, dev_full) {
    FILE* f = std::fopen("/dev/full", "wb+");
    if (f == nullptr)
        GTEST_SKIP() << "no /dev/full";
    const mp4_writer_io io = {file_read, file_write, file_seek, file_tell,
                              nullptr,   nullptr,    nullptr,   nullptr};
    mp4_writer* w = mp4::create(io, f);
    ASSERT_NE(w, nullptr) << "the stdio buffer takes the first bytes";
    ASSERT_EQ(
        mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(), avc_record.size()),
        0);
    const std::vector<uint8_t> data(10000, 1);
    int first_error = 0;
    for (int i = 0; i < 20 && first_error == 0; ++i) {
        first_error = mp4::write_sample(w, 0, data.data(), data.size(), 40 * i, 40 * i, 1);
    }
    EXPECT_NE(first_error, 0) << "200 kB never reached the device";
    EXPECT_EQ(mp4::write_sample(w, 0, data.data(), data.size(), 2000, 2000, 1), first_error)
        << "the first error is kept";
    EXPECT_NE(mp4::finish(w), 0);
    std::fclose(f);
}

// A file of which only positions and small writes (the boxes) are kept,
// so a layout past 4 GiB is written without 4 GiB of memory or disk.
struct sparse_file {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> small_writes;  // in write order
    uint64_t pos = 0;
    uint64_t size = 0;
    uint64_t moved = 0;  // media bytes read back by the fast-start move
};

constexpr uint64_t kept_write = 64 << 10;

int sparse_write(void* f, const void* data, uint64_t n) {
    auto& s = *static_cast<sparse_file*>(f);
    if (n <= kept_write) {
        const auto* p = static_cast<const uint8_t*>(data);
        s.small_writes.emplace_back(s.pos, std::vector<uint8_t>(p, p + n));
    }
    s.pos += n;
    s.size = std::max(s.size, s.pos);
    return 0;
}
int sparse_read(void* f, void*, uint64_t n) {
    auto& s = *static_cast<sparse_file*>(f);
    if (s.pos + n > s.size)
        return EIO;
    s.pos += n;
    s.moved += n;
    return 0;
}
int sparse_seek(void* f, uint64_t offset) {
    static_cast<sparse_file*>(f)->pos = offset;
    return 0;
}
int64_t sparse_tell(void* f) {
    return static_cast<int64_t>(static_cast<sparse_file*>(f)->pos);
}

constexpr mp4_writer_io sparse_io = {sparse_read, sparse_write, sparse_seek, sparse_tell,
                                     nullptr,     nullptr,      nullptr,     nullptr};

// The first n bytes of the file as the kept writes left them.
std::vector<uint8_t> sparse_prefix(const sparse_file& s, uint64_t n) {
    std::vector<uint8_t> out(n, 0);
    for (const auto& [at, bytes] : s.small_writes) {
        for (size_t i = 0; i < bytes.size() && at + i < n; ++i)
            out[at + i] = bytes[i];
    }
    return out;
}

// Video samples of the given sizes, one second apart (one chunk each).
template <typename File>
void write_sizes(const mp4_writer_io& io, File& file, const std::vector<uint64_t>& sizes) {
    static const std::vector<uint8_t> block(1 << 20, 0x5A);
    mp4_writer* w = mp4::create(io, &file);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(
        mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(), avc_record.size()),
        0);
    int64_t t = 0;
    for (uint64_t s : sizes) {
        ASSERT_LE(s, block.size());
        ASSERT_EQ(mp4::write_sample(w, 0, block.data(), s, t, t, t == 0 ? mp4_sample_key : 0), 0);
        t += 1000;
    }
    ASSERT_EQ(mp4::finish(w), 0);
}

// Samples of 1 MiB and one filler, so that the last sample (10 bytes) lies
// `rel` bytes into the media data.
std::vector<uint64_t> sizes_with_last_at(uint64_t rel) {
    std::vector<uint64_t> sizes(rel >> 20, 1 << 20);
    sizes.push_back(rel & ((1 << 20) - 1));
    sizes.push_back(10);
    return sizes;
}

// moov of n such samples with 32-bit chunk offsets: the same for any sizes.
uint64_t moov32_for(size_t n) {
    mem_file f;
    write_sizes(mem_io, f, std::vector<uint64_t>(n, 1));
    return f.bytes.size() > mp4::ftyp_size ? read_u32_be(f.bytes.data() + mp4::ftyp_size) : 0;
}

struct big_layout {
    uint64_t moov_size = 0;
    bool co64 = false;
    uint64_t mdat_header = 0;
    uint64_t mdat_size = 0;
    uint64_t first_chunk = 0;
    uint64_t last_chunk = 0;
    bool chunks_follow = false;  // each chunk starts where the one before ends
    uint64_t samples = 0;
    uint64_t file_size = 0;
    uint64_t moved = 0;
};

big_layout write_big(const std::vector<uint64_t>& sizes) {
    sparse_file s;
    write_sizes(sparse_io, s, sizes);
    big_layout l;
    l.file_size = s.size;
    l.moved = s.moved;
    auto head = sparse_prefix(s, std::min<uint64_t>(s.size, 1 << 20));
    l.moov_size = read_u32_be(head.data() + mp4::ftyp_size);
    if (mp4::ftyp_size + l.moov_size + 16 > head.size())
        return l;
    const uint8_t* mdat = head.data() + mp4::ftyp_size + l.moov_size;
    if (std::string(reinterpret_cast<const char*>(mdat + 4), 4) != "mdat")
        return l;
    l.mdat_header = read_u32_be(mdat) == 1 ? 16 : 8;
    l.mdat_size = l.mdat_header == 16 ? read_u64_be(mdat + 8) : read_u32_be(mdat);
    head.resize(mp4::ftyp_size + l.moov_size);  // ftyp and moov, for the walker
    boxes::sample_table table;
    std::string error;
    if (!boxes::read_sample_table(head, 0, table, &error) || table.offsets.empty()) {
        ADD_FAILURE() << error;
        return l;
    }
    l.co64 = table.has_co64;
    l.samples = table.sizes.size();
    l.first_chunk = table.offsets.front();
    l.last_chunk = table.offsets.back();
    l.chunks_follow = true;
    for (size_t i = 1; i < table.offsets.size(); ++i) {
        l.chunks_follow &= table.offsets[i] == table.offsets[i - 1] + sizes[i - 1];
    }
    return l;
}

// stco or co64 is chosen from the offsets after the fast-start move, which
// the move itself can push past 32 bits; mdat takes a 64-bit size only
// when it needs one.
TEST(mp4_writer, layout_past_4_gib) {
    const uint64_t limit = UINT32_MAX;
    struct row {
        const char* name;
        uint64_t last_offset;  // file offset of the last sample with stco and an 8-byte mdat header
        bool co64;
        uint64_t mdat_header;
    };
    const row rows[] = {
        {"last chunk at 2^32 - 1: stco", limit, false, 8},
        // Before the move this chunk lies below 2^32; only the shift crosses.
        {"last chunk at 2^32 after the move: co64", limit + 1, true, 8},
        {"media data over 4 GiB: co64 and a 64-bit mdat size", limit + (2 << 20), true, 16},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The moov size depends on the sample count, which depends on it.
        uint64_t moov32 = 0, rel = 0;
        std::vector<uint64_t> sizes;
        for (int pass = 0; pass < 4; ++pass) {
            rel = r.last_offset - (mp4::ftyp_size + moov32 + 8);
            sizes = sizes_with_last_at(rel);
            const uint64_t m = moov32_for(sizes.size());
            if (m == moov32)
                break;
            moov32 = m;
        }
        uint64_t data = 0;
        for (uint64_t s : sizes)
            data += s;
        const big_layout l = write_big(sizes);
        EXPECT_EQ(l.co64, r.co64);
        EXPECT_EQ(l.mdat_header, r.mdat_header);
        EXPECT_EQ(l.samples, sizes.size());
        EXPECT_EQ(l.moov_size, moov32 + (r.co64 ? 4 * sizes.size() : 0));
        EXPECT_EQ(l.mdat_size, l.mdat_header + data);
        EXPECT_EQ(l.file_size, mp4::ftyp_size + l.moov_size + l.mdat_size);
        EXPECT_EQ(l.moved, data) << "every media byte moved once";
        EXPECT_EQ(l.first_chunk, mp4::ftyp_size + l.moov_size + l.mdat_header);
        EXPECT_TRUE(l.chunks_follow);
        EXPECT_EQ(l.last_chunk, l.first_chunk + rel);
        if (r.co64 && r.mdat_header == 8) {
            EXPECT_LE(mp4::ftyp_size + 16 + rel, limit) << "below 2^32 before the move";
        }
    }
}

}  // namespace

namespace {

// A movie of video (and audio) whose tracks the caller's edits present;
// the file's bytes, or empty when a call failed.
struct edit_spec {
    int track;  // 0 video, 1 audio
    uint64_t empty_ms;
    uint64_t media_start;
    uint64_t duration;
};

std::vector<uint8_t> write_presented(const std::vector<sample_spec>& video,
                                     const std::vector<sample_spec>& audio,
                                     const std::vector<edit_spec>& edits) {
    mem_file f;
    mp4_writer* w = mp4::create(mem_io, &f);
    bool ok = mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(),
                                   avc_record.size()) == 0;
    if (!audio.empty()) {
        ok = ok && mp4::add_audio_track(w, mp4_object_aac, 2, 16, 44100, audio_config.data(),
                                        audio_config.size()) == 1;
    }
    for (int track = 0; track < 2; ++track) {
        const std::vector<sample_spec>& samples = track == 0 ? video : audio;
        for (size_t i = 0; i < samples.size(); ++i)
            ok = ok && hand_whole(w, track, sample_bytes(track, i, samples[i].size), samples[i]) == 0;
    }
    for (const edit_spec& e : edits)
        ok = ok && mp4::set_presentation(w, e.track, e.empty_ms, e.media_start, e.duration) == 0;
    ok = mp4::finish(w) == 0 && ok;
    return ok ? f.bytes : std::vector<uint8_t>{};
}

}  // namespace

// A track the caller presents has one edit from the media time of its
// media_start (samples' times as given, the first at media time 0), for
// its duration cut where its media ends, after an empty edit when asked;
// tkhd and mvhd take the presented lengths. An edit past the media is an
// empty one.
TEST(mp4_writer, caller_presents_a_track) {
    const auto video = export_video(50);  // 60 .. 2020, media 2000
    struct row {
        const char* name;
        edit_spec edit;
        uint64_t empty;
        int64_t media_time;  // -1: no media edit
        uint64_t track_duration;
    };
    const row rows[] = {
        {"from a later sample", {0, 0, 1060, 500}, 0, 1000, 500},
        {"to the end of the media", {0, 0, 1060, 0}, 0, 1000, 1000},
        {"cut where the media ends", {0, 0, 1060, 5000}, 0, 1000, 1000},
        {"from before the first sample", {0, 0, 10, 300}, 0, 0, 300},
        {"after an empty edit", {0, 30, 1060, 500}, 30, 1000, 530},
        {"past the media", {0, 0, 3000, 500}, 1, -1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto bytes = write_presented(video, {}, {r.edit});
        ASSERT_FALSE(bytes.empty());
        boxes::sample_table table;
        ASSERT_TRUE(boxes::read_sample_table(bytes, 0, table));
        EXPECT_EQ(table.media_duration, 2000u) << "every sample stays in the media";
        ASSERT_TRUE(table.has_elst);
        EXPECT_EQ(table.empty_edit, r.empty);
        EXPECT_EQ(table.media_time, r.media_time);
        EXPECT_EQ(table.edit_duration, r.track_duration);
        EXPECT_EQ(u32_at(bytes, boxes::find(bytes, "moov/trak[0]/tkhd"), 20), r.track_duration);
        EXPECT_EQ(u32_at(bytes, boxes::find(bytes, "moov/mvhd"), 16), r.track_duration);
    }
    // Each track its own edit; mvhd the longest of them.
    const auto audio = export_audio(100);  // 60 .. 2359
    const auto both = write_presented(video, audio, {{0, 0, 1060, 600}, {1, 10, 1070, 700}});
    boxes::sample_table v, a;
    ASSERT_TRUE(boxes::read_sample_table(both, 0, v));
    ASSERT_TRUE(boxes::read_sample_table(both, 1, a));
    EXPECT_EQ(v.media_time, 1000);
    EXPECT_EQ(v.edit_duration, 600u);
    EXPECT_EQ(a.empty_edit, 10u);
    EXPECT_EQ(a.media_time, 1070 - 60);
    EXPECT_EQ(a.edit_duration, 710u);
    EXPECT_EQ(u32_at(both, boxes::find(both, "moov/mvhd"), 16), 710u);

    mem_file f;
    mp4_writer* w = mp4::create(mem_io, &f);
    EXPECT_EQ(mp4::set_presentation(w, 0, 0, 0, 0), mp4_error_bad_track);
    EXPECT_EQ(mp4::set_presentation(nullptr, 0, 0, 0, 0), -1);
    mp4::finish(w);
}

// The recording instant is the creation time of mvhd, tkhd and mdhd; the
// modification time stays the moment of writing. Without it both are that
// moment.
TEST(mp4_writer, creation_and_modification_times) {
    constexpr uint64_t since_1904 = 2082844800;
    constexpr uint64_t recorded_ms = 1638928800999;  // 2021-12-08 02:00:00.999 UTC
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recorded" : "plain");
        mem_file f;
        const uint64_t before = static_cast<uint64_t>(std::time(nullptr)) + since_1904;
        mp4_writer* w = mp4::create(mem_io, &f);
        ASSERT_EQ(mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(),
                                       avc_record.size()),
                  0);
        if (recorded) {
            ASSERT_EQ(mp4::set_creation_time(w, recorded_ms), 0);
        }
        ASSERT_EQ(mp4::write_sample(w, 0, "abcd", 4, 60, 60, mp4_sample_key), 0);
        ASSERT_EQ(mp4::finish(w), 0);
        const uint64_t after = static_cast<uint64_t>(std::time(nullptr)) + since_1904;
        for (const char* path : {"moov/mvhd", "moov/trak[0]/tkhd", "moov/trak[0]/mdia/mdhd"}) {
            SCOPED_TRACE(path);
            const boxes::box b = boxes::find(f.bytes, path);
            ASSERT_TRUE(b.found());
            EXPECT_EQ(f.bytes[b.payload()], 0) << "version 0";
            const uint64_t creation = u32_at(f.bytes, b, 4);
            const uint64_t modification = u32_at(f.bytes, b, 8);
            EXPECT_GE(modification, before);
            EXPECT_LE(modification, after);
            EXPECT_EQ(creation, recorded ? recorded_ms / 1000 + since_1904 : modification);
        }
    }
    EXPECT_EQ(mp4::set_creation_time(nullptr, 0), -1);
}

// Chapters go twice into the movie: a chapter track after every other one
// (QuickTime text, off, referenced by the video track's tref/chap), each
// title a sample lasting up to the next chapter and the last to the end of
// the movie; and udta/chpl, starts in 100 ns units.
TEST(mp4_writer, chapters) {
    const std::vector<mp4::chapter_mark> marks = {
        {0, "2021-12-08 10:00:00"}, {1000, "2021-12-08 10:00:21"}, {1500, "caf\xc3\xa9"}};
    for (const bool with_cues : {false, true}) {
        SCOPED_TRACE(with_cues ? "beside a clock track" : "video and audio");
        mem_file f;
        mp4_writer* w = mp4::create(mem_io, &f);
        ASSERT_EQ(mp4::add_video_track(w, mp4_object_h264, 320, 240, avc_record.data(),
                                       avc_record.size()),
                  0);
        ASSERT_EQ(mp4::add_audio_track(w, mp4_object_aac, 2, 16, 44100, audio_config.data(),
                                       audio_config.size()),
                  1);
        if (with_cues) {
            ASSERT_EQ(mp4::add_text_track(w, 320, 240), 2);
        }
        for (int i = 0; i < 50; ++i) {
            const int64_t t = 40 * i;  // 2000 ms of video from 0
            ASSERT_EQ(mp4::write_sample(w, 0, "abcd", 4, t, t, i == 0 ? mp4_sample_key : 0), 0);
            ASSERT_EQ(mp4::write_sample(w, 1, "ef", 2, t, t, 0), 0);
        }
        if (with_cues) {
            const auto c = cue("10:00:00");
            ASSERT_EQ(mp4::write_sample(w, 2, c.data(), c.size(), 0, 0, 0), 0);
        }
        EXPECT_EQ(mp4::set_chapters(w, {{0, "a"}, {0, "b"}}), -1) << "starts out of order";
        EXPECT_EQ(mp4::set_chapters(w, {{0, std::string(max_chapter_title_len + 1, 'x')}}), -1);
        ASSERT_EQ(mp4::set_chapters(w, marks), 0);
        ASSERT_EQ(mp4::finish(w), 0);
        const auto& bytes = f.bytes;
        EXPECT_TRUE(boxes::top_level_is(bytes, {"ftyp", "moov", "mdat"}));

        const int chapter_trak = with_cues ? 3 : 2;
        const std::string trak = "moov/trak[" + std::to_string(chapter_trak) + "]";
        boxes::sample_table table;
        std::string error;
        ASSERT_TRUE(boxes::read_sample_table(bytes, chapter_trak, table, &error)) << error;
        EXPECT_EQ(table.handler, "text");
        EXPECT_EQ(table.times, (std::vector<uint64_t>{0, 1000, 1500}));
        EXPECT_EQ(table.durations, (std::vector<uint64_t>{1000, 500, 500}));
        EXPECT_FALSE(table.has_elst);
        EXPECT_TRUE(boxes::samples_inside_mdat(bytes, table));
        for (size_t i = 0; i < marks.size(); ++i) {
            const uint64_t at = table.offsets[i];
            const size_t len = marks[i].title.size();
            EXPECT_EQ(read_u16_be(bytes.data() + at), len);
            EXPECT_EQ(text_of(bytes, at + 2, at + 2 + len), marks[i].title);
            EXPECT_EQ(text_of(bytes, at + 2 + len, at + table.sizes[i]),
                      std::string("\0\0\0\x0c" "encd\0\0\x01\0", 12))
                << "UTF-8";
        }
        const boxes::box tkhd = boxes::find(bytes, trak + "/tkhd");
        EXPECT_EQ(bytes[tkhd.offset + 11], 2) << "tkhd flags: in movie, not enabled";
        const uint32_t chapter_id = u32_at(bytes, tkhd, 12);
        EXPECT_EQ(chapter_id, static_cast<uint32_t>(chapter_trak + 1));
        EXPECT_TRUE(boxes::find(bytes, trak + "/mdia/minf/gmhd/gmin").found());
        EXPECT_TRUE(boxes::find(bytes, trak + "/mdia/minf/stbl/stsd/text").found());

        const boxes::box chap = boxes::find(bytes, "moov/trak[0]/tref/chap");
        ASSERT_TRUE(chap.found());
        EXPECT_EQ(u32_at(bytes, chap, 0), chapter_id);
        EXPECT_FALSE(boxes::find(bytes, "moov/trak[1]/tref").found()) << "the video's only";

        const boxes::box chpl = boxes::find(bytes, "moov/udta/chpl");
        ASSERT_TRUE(chpl.found());
        std::vector<uint8_t> want = {1, 0, 0, 0, 0, 0, 0, 0, 3};
        for (const mp4::chapter_mark& m : marks) {
            uint8_t start[8];
            put_u64_be(start, m.start_ms * 10000);
            want.insert(want.end(), start, start + 8);
            want.push_back(static_cast<uint8_t>(m.title.size()));
            want.insert(want.end(), m.title.begin(), m.title.end());
        }
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + chpl.payload(), bytes.begin() + chpl.end()),
                  want);
    }
    const auto plain = write_movie(export_video(3));
    EXPECT_FALSE(boxes::find(plain, "moov/trak[0]/tref").found());
    EXPECT_EQ(boxes::children(plain, boxes::find(plain, "moov")).size(), 2u) << "mvhd, trak";
}
