// MP4 writer judged by independent readers: ffmpeg-made H.264, H.265 and
// AAC streams converted with our codec helpers, written at the export's
// sample times, then read back by ffprobe, ffmpeg, qtdemux and mediainfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codec/decoder_config.h"
#include "common/bytes.h"
#include "common/platform.h"
#include "mp4/mp4_writer.h"
#include "tests/support/box_walker.h"
#include "tests/support/media.h"
#include "tests/support/peers.h"
#include "tools/es/elementary_stream.h"

namespace {

namespace fs = std::filesystem;

// The samples of one track as the export would write them.
struct track_samples {
    std::vector<std::vector<uint8_t>> data;
    std::vector<int64_t> times;  // pts = dts, ms
    std::vector<bool> key;
    std::vector<uint8_t> config;  // avcC / hvcC payload or AudioSpecificConfig
    int channels = 0;
    int sample_rate = 0;
};

fs::path output_path(const std::string& name) {
    const char* build = std::getenv("REC2MP4_BINARY_DIR");
    const fs::path dir = fs::path(build != nullptr ? build : ".") / "mp4_peer_out";
    fs::create_directories(dir);
    return dir / (name + ".mp4");
}

// Access units through convert_annexb_*: 4-byte length prefixes, key flag
// from the last picture, the decoder configuration from the stored sets.
// Video frames at 60 ms, then +40 ms (25 fps), as the export times them.
bool convert_video(const fs::path& file, es_codec codec, track_samples& out) {
    std::vector<uint8_t> stream;
    if (!read_file_bytes(file, stream))
        return false;
    auto avc = std::make_unique<avc_config>();
    auto hevc = std::make_unique<hevc_config>();
    avc->nal_length_size = 4;
    hevc->configuration_version = 1;
    hevc->length_size_minus_one = 3;
    int64_t t = 60;
    for (const access_unit& au : split_access_units(stream, codec)) {
        const auto len = static_cast<uint32_t>(au.data.size());
        std::vector<uint8_t> sample(len + 10240);
        const auto capacity = static_cast<uint32_t>(sample.size());
        const conversion_result r =
            codec == es_codec::h264
                ? convert_annexb_h264(au.data.data(), len, *avc, sample.data(), capacity)
                : convert_annexb_h265(au.data.data(), len, *hevc, sample.data(), capacity);
        if (r.error != 0 || r.key_flag == 0)
            return false;
        sample.resize(r.bytes);
        out.data.push_back(std::move(sample));
        out.key.push_back(r.key_flag == 1);
        out.times.push_back(t);
        t += 40;
    }
    out.config.resize(config_record_capacity);
    const int n = codec == es_codec::h264
                      ? write_avc_record(*avc, out.config.data(), config_record_capacity)
                      : write_hevc_record(*hevc, out.config.data(), config_record_capacity);
    if (n <= 0)
        return false;
    out.config.resize(static_cast<size_t>(n));
    return !out.data.empty();
}

// ADTS frames without their headers; the AudioSpecificConfig from the first
// header; times from 60 ms by each frame's 1024 samples, rounded to ms as a
// recorder stamps them.
bool convert_audio(const fs::path& file, track_samples& out) {
    std::vector<uint8_t> stream;
    if (!read_file_bytes(file, stream))
        return false;
    const auto frames = split_adts_frames(stream);
    if (frames.empty() || frames[0].size() < 7)
        return false;
    const uint8_t* h = frames[0].data();
    const uint8_t object_type = static_cast<uint8_t>((h[2] >> 6) + 1);
    const uint8_t sampling_index = (h[2] >> 2) & 0x0F;
    const uint8_t channel_config = static_cast<uint8_t>(((h[2] & 1) << 2) | (h[3] >> 6));
    out.config = {static_cast<uint8_t>((object_type << 3) | (sampling_index >> 1)),
                  static_cast<uint8_t>(((sampling_index & 1) << 7) | (channel_config << 3))};
    out.channels = channel_config;
    out.sample_rate = adts_sample_rate(frames[0]);
    if (out.sample_rate <= 0)
        return false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const size_t header = (frames[i][1] & 1) ? 7 : 9;
        if (frames[i].size() <= header)
            return false;
        out.data.emplace_back(frames[i].begin() + static_cast<std::ptrdiff_t>(header),
                              frames[i].end());
        const auto rate = static_cast<uint64_t>(out.sample_rate);
        out.times.push_back(static_cast<int64_t>(60 + (i * 1024 * 1000 + rate / 2) / rate));
        out.key.push_back(false);  // audio is written with flags 0
    }
    return true;
}

int file_write(void* f, const void* data, uint64_t n) {
    return std::fwrite(data, 1, n, static_cast<FILE*>(f)) == n ? 0 : EIO;
}
int file_read(void* f, void* buffer, uint64_t n) {
    return std::fread(buffer, 1, n, static_cast<FILE*>(f)) == n ? 0 : EIO;
}
int file_seek(void* f, uint64_t offset) {
    int err = 0;
    return platform::seek_stream(static_cast<FILE*>(f), offset, err) == 0 ? 0 : err;
}
int64_t file_tell(void* f) {
    return platform::tell_stream(static_cast<FILE*>(f));
}

// A clock cue every second of the video's time: a 16-bit length and the text.
track_samples clock_cues(const track_samples& video) {
    track_samples t;
    const int64_t end = video.times.empty() ? 0 : video.times.back() + 40;
    for (int64_t at = video.times.empty() ? 0 : video.times.front(); at < end; at += 1000) {
        const std::string text = "2021-12-08 10:00:" + std::to_string(10 + at / 1000);
        std::vector<uint8_t> sample(2 + text.size());
        sample[1] = static_cast<uint8_t>(text.size());
        std::copy(text.begin(), text.end(), sample.begin() + 2);
        t.data.push_back(std::move(sample));
        t.times.push_back(at);
        t.key.push_back(true);
    }
    return t;
}

// What a caller does once the samples are written, before the finish:
// given the writer and the indexes of the video, audio and clock tracks.
using before_finish = std::function<bool(mp4_writer*, const int (&index)[3])>;

// Writes the tracks interleaved by time, video first on equal times, then
// audio, then the clock cues; with cues the movie also gets its recording
// time.
bool write_mp4(const fs::path& path, uint8_t video_object, const track_samples* video,
               const track_samples* audio, const track_samples* cues = nullptr,
               const before_finish& finishing = nullptr) {
    int err = 0;
    FILE* f = platform::open_stream(path, "wb+", err);
    if (f == nullptr)
        return false;
    const mp4_writer_io io = {file_read, file_write, file_seek, file_tell,
                              nullptr,   nullptr,    nullptr,   nullptr};
    mp4_writer* w = mp4::create(io, f);
    bool ok = w != nullptr;
    const track_samples* tracks[] = {video, audio, cues};
    int index[3] = {-1, -1, -1};
    if (ok && video) {
        index[0] = mp4::add_video_track(w, video_object, 320, 240, video->config.data(),
                                        video->config.size());
    }
    if (ok && audio) {
        index[1] = mp4::add_audio_track(w, mp4_object_aac, audio->channels, 16, audio->sample_rate,
                                        audio->config.data(), audio->config.size());
    }
    if (ok && cues) {
        index[2] = mp4::add_text_track(w, 320, 240);
        ok = mp4::set_recording_time(w, "2021-12-08T10:00:10+0800") == 0;
    }
    for (int t = 0; t < 3; ++t)
        ok = ok && (!tracks[t] || index[t] >= 0);
    size_t next[3] = {0, 0, 0};
    while (ok) {
        int take = -1;
        for (int t = 0; t < 3; ++t) {
            if (!tracks[t] || next[t] >= tracks[t]->data.size())
                continue;
            if (take < 0 || tracks[t]->times[next[t]] < tracks[take]->times[next[take]])
                take = t;
        }
        if (take < 0)
            break;
        const track_samples& t = *tracks[take];
        const size_t i = next[take]++;
        ok = mp4::write_sample(w, index[take], t.data[i].data(), t.data[i].size(), t.times[i],
                               t.times[i], t.key[i] ? mp4_sample_key : 0) == 0;
    }
    if (ok && finishing)
        ok = finishing(w, index);
    if (w != nullptr && mp4::finish(w) != 0)
        ok = false;
    return std::fclose(f) == 0 && ok;
}

// Every sample of the track, read at its offset in the file.
std::vector<std::vector<uint8_t>> file_samples(const std::vector<uint8_t>& bytes,
                                               const boxes::sample_table& t) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < t.sizes.size(); ++i) {
        const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(t.offsets[i]);
        out.emplace_back(at, at + static_cast<std::ptrdiff_t>(t.sizes[i]));
    }
    return out;
}

testing::AssertionResult length_prefixes_cover(const std::vector<std::vector<uint8_t>>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        size_t pos = 0;
        const auto& s = samples[i];
        while (s.size() - pos >= 4)
            pos += 4 + read_u32_be(s.data() + pos);
        if (pos != s.size()) {
            return testing::AssertionFailure() << "video sample " << i << " of " << s.size()
                                               << " bytes: length prefixes end at " << pos;
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult no_adts_headers(const std::vector<std::vector<uint8_t>>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto& s = samples[i];
        if (s.size() >= 2 && s[0] == 0xFF && (s[1] & 0xF0) == 0xF0) {
            return testing::AssertionFailure()
                   << "audio sample " << i << " starts with an ADTS syncword";
        }
    }
    return testing::AssertionSuccess();
}

// ffprobe's packets of a stream match the samples written: count, key
// flags and presentation times. The demuxer passes no packet for a sample
// of size 0, so those are left out of the comparison.
testing::AssertionResult packets_match(const peers::probe_stream& s, const track_samples& all,
                                       bool check_keys) {
    track_samples t;
    for (size_t i = 0; i < all.data.size(); ++i) {
        if (all.data[i].empty())
            continue;
        t.data.push_back(all.data[i]);
        t.times.push_back(all.times[i]);
        t.key.push_back(all.key[i]);
    }
    if (s.packets.size() != t.data.size()) {
        return testing::AssertionFailure()
               << s.codec_type << ": " << s.packets.size() << " packets, " << t.data.size()
               << " non-empty samples written";
    }
    for (size_t i = 0; i < t.data.size(); ++i) {
        if (s.packets[i].pts_ms != t.times[i]) {
            return testing::AssertionFailure()
                   << s.codec_type << " packet " << i << " at " << s.packets[i].pts_ms
                   << " ms, written at " << t.times[i];
        }
        if (s.packets[i].size != static_cast<int64_t>(t.data[i].size())) {
            return testing::AssertionFailure()
                   << s.codec_type << " packet " << i << " has " << s.packets[i].size
                   << " bytes, written " << t.data[i].size();
        }
        if (check_keys && s.packets[i].key != t.key[i]) {
            return testing::AssertionFailure()
                   << s.codec_type << " packet " << i << (s.packets[i].key ? " is" : " is not")
                   << " a key packet, the sample " << (t.key[i] ? "is" : "is not")
                   << " a sync sample";
        }
    }
    return testing::AssertionSuccess();
}

struct peer_case {
    const char* name;
    const char* video_file;  // nullptr: audio only
    es_codec codec;
    int audio_rate;          // 0: no audio; 44100: the shared stream; else made here
    int empty_video_sample;  // index of a video sample written with size 0, or -1
    bool clock = false;      // a clock track of one cue a second over the video
};

// The shared AAC stream, or a short one at another rate made with ffmpeg.
fs::path audio_stream(int rate) {
    if (rate == 44100)
        return media_dir() / "aac.adts";
    const fs::path path = output_path("aac_" + std::to_string(rate)).replace_extension(".adts");
    if (!fs::exists(path)) {
        peers::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=1",
                         "-ac", "2", "-c:a", "aac", "-f", "adts", peers::peer_path(path)});
    }
    return path;
}

void PrintTo(const peer_case& c, std::ostream* os) {
    *os << c.name;
}

class mp4_peer : public testing::TestWithParam<peer_case> {};

TEST_P(mp4_peer, readers_accept_the_file) {
    REC2MP4_NEED_PEERS();
    const peer_case& c = GetParam();
    track_samples video, audio;
    if (c.video_file != nullptr) {
        ASSERT_TRUE(convert_video(media_dir() / c.video_file, c.codec, video))
            << "cannot convert " << media_dir() / c.video_file;
        if (c.empty_video_sample >= 0)
            video.data[c.empty_video_sample].clear();
    }
    const bool has_audio = c.audio_rate > 0;
    if (has_audio) {
        const fs::path stream = audio_stream(c.audio_rate);
        ASSERT_TRUE(convert_audio(stream, audio)) << "cannot convert " << stream;
    }
    const uint8_t object = c.codec == es_codec::h264 ? mp4_object_h264 : mp4_object_h265;
    const fs::path out = output_path(c.name);
    const track_samples cues = clock_cues(video);
    ASSERT_TRUE(write_mp4(out, object, c.video_file ? &video : nullptr,
                          has_audio ? &audio : nullptr, c.clock ? &cues : nullptr));

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(boxes::load(out, bytes));
    EXPECT_TRUE(boxes::top_level_is(bytes, {"ftyp", "moov", "mdat"}));
    const int tracks = (c.video_file ? 1 : 0) + (has_audio ? 1 : 0) + (c.clock ? 1 : 0);
    for (int t = 0; t < tracks; ++t) {
        boxes::sample_table table;
        std::string error;
        ASSERT_TRUE(boxes::read_sample_table(bytes, t, table, &error)) << error;
        EXPECT_TRUE(boxes::samples_inside_mdat(bytes, table));
        const auto samples = file_samples(bytes, table);
        if (table.handler == "vide") {
            EXPECT_TRUE(length_prefixes_cover(samples));
            EXPECT_EQ(samples, video.data);
        } else if (table.handler == "sbtl") {
            EXPECT_EQ(samples, cues.data);
        } else {
            EXPECT_TRUE(no_adts_headers(samples));
            EXPECT_EQ(samples, audio.data);
        }
    }

    const peers::probe_result probe = peers::ffprobe_file(out);
    ASSERT_TRUE(probe.ok) << probe.error;
    if (c.video_file != nullptr) {
        const peers::probe_stream* v = probe.find("video");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codec_name, c.codec == es_codec::h264 ? "h264" : "hevc");
        EXPECT_EQ(v->codec_tag_string, c.codec == es_codec::h264 ? "avc1" : "hvc1");
        EXPECT_EQ(v->width, 320);
        EXPECT_EQ(v->height, 240);
        EXPECT_TRUE(packets_match(*v, video, true));
    }
    if (has_audio) {
        const peers::probe_stream* a = probe.find("audio");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->codec_name, "aac");
        EXPECT_EQ(a->codec_tag_string, "mp4a");
        EXPECT_EQ(a->sample_rate, c.audio_rate);
        EXPECT_EQ(a->channels, 2);
        EXPECT_TRUE(packets_match(*a, audio, false));
    }
    if (c.clock) {
        const peers::probe_stream* s = probe.find("subtitle");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->codec_name, "mov_text");
        EXPECT_EQ(s->codec_tag_string, "tx3g");
        std::string error;
        const auto tags = peers::ffprobe_format_tags(out, &error);
        EXPECT_EQ(error, "");
        for (const char* key : {"date", "com.apple.quicktime.creationdate"}) {
            ASSERT_EQ(tags.count(key), 1u) << key;
            EXPECT_EQ(tags.at(key), "2021-12-08T10:00:10+0800") << key;
        }
        const std::vector<peers::srt_cue> srt = peers::ffmpeg_srt_cues(out, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(srt.size(), cues.data.size());
        for (size_t i = 0; i < srt.size(); ++i) {
            const auto& d = cues.data[i];
            EXPECT_EQ(srt[i].text, std::string(d.begin() + 2, d.end())) << "cue " << i;
        }
    }
    EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(out));
    EXPECT_TRUE(peers::gst_qtdemux_ok(out));
    EXPECT_TRUE(peers::mediainfo_ok(out));
}

// The zero-size sample is the last frame of a GOP, so no later picture
// refers to it and the decode stays clean. 96 kHz does not fit the 16.16
// rate of mp4a: readers take it from the AudioSpecificConfig.
const peer_case cases[] = {
    {"h264_baseline_aac", "h264_baseline.h264", es_codec::h264, 44100, -1},
    {"h264_high", "h264_high.h264", es_codec::h264, 0, -1},
    {"h265_aac", "h265.h265", es_codec::h265, 44100, -1},
    {"aac_only", nullptr, es_codec::h264, 44100, -1},
    {"aac_96000_hz", nullptr, es_codec::h264, 96000, -1},
    {"h264_zero_size_sample", "h264_baseline.h264", es_codec::h264, 44100, 24},
    {"h264_aac_clock", "h264_baseline.h264", es_codec::h264, 44100, -1, true},
    {"h265_clock", "h265.h265", es_codec::h265, 0, -1, true},
};

INSTANTIATE_TEST_SUITE_P(streams, mp4_peer, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<peer_case>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace

namespace {

// An output as a range export makes it: the video presented from a picture
// inside its first GOP (the earlier ones kept for the decoder), the audio
// from its sample nearest to that picture, the clock cues from it, and two
// chapters. The readers present exactly those pictures, list the chapters
// and count no further audio, video or subtitle stream for the chapter
// track.
TEST(mp4_peer_chapters, presented_from_a_later_picture_with_chapters) {
    REC2MP4_NEED_PEERS();
    track_samples video, audio;
    ASSERT_TRUE(convert_video(media_dir() / "h264_high.h264", es_codec::h264, video));
    ASSERT_TRUE(convert_audio(media_dir() / "aac.adts", audio));
    constexpr size_t first_shown = 12;  // mid-GOP: key frames every 25
    const int64_t from = video.times[first_shown];
    const int64_t length = video.times.back() + 40 - from;
    size_t a = 0;
    while (a + 1 < audio.times.size() && audio.times[a + 1] <= from)
        ++a;
    const std::vector<mp4::chapter_mark> marks = {{0, "2021-12-08 10:00:00"},
                                                  {2000, "2021-12-08 10:00:22"}};
    const fs::path out = output_path("presented_with_chapters");
    const auto present = [&](mp4_writer* w, const int (&index)[3]) {
        const auto length_ms = static_cast<uint64_t>(length);
        return mp4::set_presentation(w, index[0], 0, static_cast<uint64_t>(from), length_ms) ==
                   0 &&
               mp4::set_presentation(w, index[1], 0, static_cast<uint64_t>(audio.times[a]),
                                     length_ms) == 0 &&
               mp4::set_presentation(w, index[2], 0, static_cast<uint64_t>(from), length_ms) ==
                   0 &&
               mp4::set_chapters(w, marks) == 0;
    };
    // The clock cues from the first presented picture on, a second apart.
    track_samples cues;
    for (int64_t at = from, n = 0; at < from + length; at += 1000, ++n) {
        const std::string text = "2021-12-08 10:00:0" + std::to_string(n);
        std::vector<uint8_t> sample = {0, static_cast<uint8_t>(text.size())};
        sample.insert(sample.end(), text.begin(), text.end());
        cues.data.push_back(sample);
        cues.times.push_back(at);
        cues.key.push_back(true);
    }
    ASSERT_TRUE(write_mp4(out, mp4_object_h264, &video, &audio, &cues, present));

    std::string error;
    const std::vector<std::string> source =
        peers::ffmpeg_framemd5(media_dir() / "h264_high.h264", "h264", &error);
    ASSERT_EQ(error, "");
    const std::vector<std::string> shown = peers::ffmpeg_framemd5(out, "", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(shown, std::vector<std::string>(source.begin() + first_shown, source.end()));

    const peers::probe_result probe = peers::ffprobe_file(out);
    ASSERT_TRUE(probe.ok) << probe.error;
    std::map<std::string, int> types;
    for (const peers::probe_stream& st : probe.streams)
        types[st.codec_type] += 1;
    EXPECT_EQ(types, (std::map<std::string, int>{{"video", 1}, {"audio", 1}, {"subtitle", 1},
                                                 {"data", 1}}));
    EXPECT_NEAR(static_cast<double>(probe.duration_ms), static_cast<double>(length), 1.0);

    const std::vector<peers::chapter> chapters = peers::ffprobe_chapters(out, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0].start_ms, 0);
    EXPECT_EQ(chapters[0].end_ms, 2000);
    EXPECT_EQ(chapters[0].title, "2021-12-08 10:00:00");
    EXPECT_EQ(chapters[1].start_ms, 2000);
    EXPECT_EQ(chapters[1].end_ms, length);
    EXPECT_EQ(chapters[1].title, "2021-12-08 10:00:22");

    // The clock cues are still the first subtitle stream, from 0.
    const std::vector<peers::srt_cue> srt = peers::ffmpeg_srt_cues(out, &error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(srt.empty());
    EXPECT_EQ(srt[0].start_ms, 0);
    EXPECT_EQ(srt[0].text, "2021-12-08 10:00:00");
    EXPECT_TRUE(peers::ffmpeg_decodes_cleanly(out));
    EXPECT_TRUE(peers::gst_qtdemux_ok(out));
    EXPECT_TRUE(peers::mediainfo_ok(out));
}

}  // namespace
