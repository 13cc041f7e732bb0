// The record-directory maker: timestamps and GOP grouping of real streams,
// file splitting with gaps, invalid GOPs, time markers that decoders pass
// over, and record files of every variant that the storage accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"
#include "storage/file_storage.h"
#include "storage/record_format.h"
#include "tests/support/media.h"
#include "tests/support/peers.h"
#include "tools/maker/record_maker.h"

namespace fs = std::filesystem;

namespace {

// Milliseconds, like every pts here: one frame at 25 fps adds 40.
constexpr uint64_t base = 1638928696000;

// Under the build tree, so that test runs of several build trees never
// share a directory.
fs::path scratch_root() {
    const char* build = std::getenv("REC2MP4_BINARY_DIR");
    return build ? fs::path(build) / "scratch" : fs::path(testing::TempDir());
}

fs::path scratch(const std::string& name) {
    // Emptied first, so files of an earlier run cannot mix with new ones; every caller therefore
    // needs a name of its own.
    const fs::path dir = scratch_root() / "record_maker" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Four 1 s GOPs of video with audio. out_dir is not set, so a test that calls make_records must
// set it.
maker_options h264_with_audio() {
    maker_options o;
    o.video = media("h264_high.h264");
    o.codec = es_codec::h264;
    o.audio = media("aac.adts");
    o.start_pts = base;
    return o;
}

// ASSERT macros need a void function, so a failure is recorded here with its text, and the false
// result lets the caller's ASSERT_TRUE end the test.
bool plan(const maker_options& o, std::vector<made_file>& files) {
    maker_input in;
    std::string error;
    if (!load_maker_input(o, in, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (!plan_records(o, in, files, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

// Bytes and chars are compared as int, which matches ASCII text; where char is signed, a text byte
// above 0x7F would never match.
bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

}  // namespace

TEST(record_maker, stamps_and_groups_a_real_stream) {
    maker_input in;
    std::string error;
    ASSERT_TRUE(load_maker_input(h264_with_audio(), in, error)) << error;
    const std::vector<rec_gop> gops = build_gops(h264_with_audio(), in);

    // 4 s at 25 fps with a key frame every 25 frames: four 1 s GOPs.
    ASSERT_EQ(gops.size(), 4u);
    std::size_t video = 0, audio = 0;
    for (std::size_t g = 0; g < gops.size(); ++g) {
        const rec_gop& gop = gops[g];
        SCOPED_TRACE("gop " + std::to_string(g));
        EXPECT_EQ(gop.stream_id, main_stream_id);
        EXPECT_EQ(gop.pts, base + 1000 * g);
        ASSERT_FALSE(gop.frames.empty());
        // The first audio frame and the first key frame both fall on base; on such a tie the video
        // frame has to come first.
        EXPECT_EQ(gop.frames.front().type, frame_type_h264);
        uint64_t last = gop.pts;
        for (const rec_frame& f : gop.frames) {
            EXPECT_GE(f.pts, last) << "frames interleaved by time";
            last = f.pts;
            if (f.type == frame_type_aac) {
                // Multiplying before dividing keeps the rounding from adding up: frame 1 is at 23
                // ms and frame 43 at 998, whereas 43 steps of 23 would give 989.
                EXPECT_EQ(f.pts, base + audio * 1024 * 1000 / 44100);
                ++audio;
            } else {
                EXPECT_EQ(f.pts, base + video * 40);
                ++video;
            }
        }
        // The length of the last frame is not included: in GOP 0 the last video frame is at 960
        // and audio frame 43 at 998, so the duration is 998, not 1000.
        EXPECT_EQ(gop.duration, last - gop.pts) << "the span of its frames";
        if (g + 1 < gops.size()) {
            EXPECT_LT(last, gops[g + 1].pts);
        }
    }
    EXPECT_EQ(video, in.video.size());
    EXPECT_EQ(audio, in.audio.size());
}

// Every play of a repeated stream carries the same units as the first one.
TEST(record_maker, repeat_plays_the_same_units_again) {
    maker_options o = h264_with_audio();
    o.repeat = 3;
    maker_input once, in;
    std::string error;
    ASSERT_TRUE(load_maker_input(h264_with_audio(), once, error)) << error;
    ASSERT_TRUE(load_maker_input(o, in, error)) << error;
    ASSERT_EQ(in.video.size(), 3 * once.video.size());
    ASSERT_EQ(in.audio.size(), 3 * once.audio.size());
    for (std::size_t i = 0; i < in.video.size(); ++i) {
        const access_unit& want = once.video[i % once.video.size()];
        ASSERT_EQ(in.video[i].data, want.data) << "video unit " << i;
        ASSERT_EQ(in.video[i].key, want.key) << "video unit " << i;
    }
    for (std::size_t j = 0; j < in.audio.size(); ++j) {
        ASSERT_EQ(in.audio[j], once.audio[j % once.audio.size()]) << "audio frame " << j;
    }
}

TEST(record_maker, audio_alone_is_grouped_by_time) {
    maker_options o = h264_with_audio();
    o.video.clear();
    o.audio_gop_ms = 500;
    maker_input in;
    std::string error;
    ASSERT_TRUE(load_maker_input(o, in, error)) << error;
    const std::vector<rec_gop> gops = build_gops(o, in);
    ASSERT_GE(gops.size(), 8u);
    std::size_t frames = 0;
    for (std::size_t g = 0; g < gops.size(); ++g) {
        // A group is timed from its own first frame, not from a 500 ms grid. Frames 0 to 21 reach
        // 487 ms; frame 22, at 510, opens the second group, whose limit is then 1010.
        EXPECT_LT(gops[g].duration, 500);
        if (g > 0) {
            EXPECT_GE(gops[g].pts, gops[g - 1].pts + 500);
        }
        for (const rec_frame& f : gops[g].frames)
            EXPECT_EQ(f.type, frame_type_aac);
        frames += gops[g].frames.size();
    }
    EXPECT_EQ(frames, in.audio.size());
}

TEST(record_maker, splits_files_with_gaps_flags_and_markers) {
    maker_options o = h264_with_audio();
    o.gops_per_file = 3;
    // Two plays of four GOPs make eight, numbered 0 to 7 across all files; at three per file they
    // fall 3, 3 and 2.
    o.repeat = 2;
    o.gap_ms = 20000;
    o.invalid_gops = {4};
    // The last member chooses the marker's value: true writes the frame's own pts, false the
    // number given, here 123456.
    o.markers = {{1, 0, true}, {6, 123456, false}};
    std::vector<made_file> files;
    ASSERT_TRUE(plan(o, files));

    ASSERT_EQ(files.size(), 3u);
    const std::vector<std::size_t> counts = {3, 3, 2};
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE("file " + std::to_string(k));
        EXPECT_EQ(files[k].path.filename(), "record_00" + std::to_string(k) + ".bin");
        ASSERT_EQ(files[k].spec.gops.size(), counts[k]);
        // Each earlier file adds its 3 s of video and one 20 s gap: file 1 starts at base + 23000,
        // file 2 at base + 46000.
        EXPECT_EQ(files[k].start_pts, base + 3000 * k + 20000 * k);
        const rec_gop& last = files[k].spec.gops.back();
        EXPECT_EQ(files[k].end_pts, last.pts + last.duration);
    }
    // GOP 4 is the second in file 1, after the three of file 0.
    EXPECT_EQ(files[1].spec.gops[1].flags, gop_flag_invalid);
    EXPECT_EQ(files[1].spec.gops[0].flags, 0);

    // Markers sit in the first frame of their GOP: GOP 1 is the second in file 0, GOP 6 the first
    // in file 2.
    const rec_frame& marked = files[0].spec.gops[1].frames.front();
    EXPECT_TRUE(contains(marked.payload, "{\"ts\":" + std::to_string(marked.pts) + "}"));
    EXPECT_TRUE(contains(files[2].spec.gops[0].frames.front().payload, "{\"ts\":123456}"));
    EXPECT_FALSE(contains(files[0].spec.gops[0].frames.front().payload, "{\"ts\":"));
}

// Damage that cannot be made is refused instead of leaving the files whole.
TEST(record_maker, refuses_damage_it_cannot_make) {
    struct row {
        const char* name;
        void (*change)(maker_options&);
    };
    // With four GOPs the valid indexes are 0 to 3, so 4 is the first one past the end.
    const row rows[] = {
        {"invalid GOP past the recording", [](maker_options& o) { o.invalid_gops = {4}; }},
        {"invalid GOP in version 1",
         [](maker_options& o) {
             o.ver = 1;
             o.invalid_gops = {1};
         }},
        {"marker past the recording",
         [](maker_options& o) {
             o.markers = {{7, 0, true}};
         }},
        {"marker without video",
         [](maker_options& o) {
             o.video.clear();
             o.markers = {{0, 0, true}};
         }},
        {"every frame marked without video",
         [](maker_options& o) {
             o.video.clear();
             o.mark_every_frame = true;
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        maker_options o = h264_with_audio();  // four GOPs
        r.change(o);
        maker_input in;
        std::string error;
        // Loading has to succeed, so that the refusal comes from the planning step. plan() is not
        // used because it would record the expected error as a failure.
        ASSERT_TRUE(load_maker_input(o, in, error)) << error;
        std::vector<made_file> files;
        EXPECT_FALSE(plan_records(o, in, files, error));
        EXPECT_NE(error, "");
    }
}

TEST(record_maker, split_bytes_bounds_each_file) {
    maker_options o = h264_with_audio();
    o.file_bytes = 120000;  // room for two of these GOPs at most
    std::vector<made_file> files;
    ASSERT_TRUE(plan(o, files));
    ASSERT_GE(files.size(), 2u);
    std::size_t gops = 0;
    for (const made_file& f : files) {
        std::size_t bytes = 0;
        // The limit is checked against the encoded frames plus 26 bytes, the length of a version 2
        // GOP header; file header and index area are not counted.
        for (const rec_gop& g : f.spec.gops)
            bytes += encode_frames(g.frames).size() + 26;
        // A file cannot hold less than one GOP, so a file with a single GOP may exceed the limit
        // and is exempt.
        if (f.spec.gops.size() > 1) {
            EXPECT_LE(bytes, o.file_bytes);
        }
        gops += f.spec.gops.size();
    }
    EXPECT_EQ(gops, 4u);
}

// The SEI that carries a marker must leave the stream decodable.
TEST(record_maker, marked_streams_still_decode) {
    REC2MP4_NEED_PEERS();
    struct row {
        const char* stream;
        es_codec codec;
        const char* format;
    };
    // One stream per codec, because their SEI units differ: an H.264 NAL header has one byte, an
    // H.265 header two.
    for (const row& r : {row{"h264_baseline.h264", es_codec::h264, "h264"},
                         row{"h265.h265", es_codec::h265, "hevc"}}) {
        SCOPED_TRACE(r.stream);
        maker_options o;
        o.video = media(r.stream);
        o.codec = r.codec;
        o.start_pts = base;
        o.mark_every_frame = true;
        std::vector<made_file> files;
        ASSERT_TRUE(plan(o, files));
        // No audio is set, so the payloads of all frames joined in order form a plain Annex-B
        // stream for the decoder.
        std::vector<uint8_t> annexb;
        int frames = 0;
        for (const rec_gop& g : files[0].spec.gops) {
            for (const rec_frame& f : g.frames) {
                ASSERT_TRUE(contains(f.payload, "{\"ts\":" + std::to_string(f.pts) + "}"));
                annexb.insert(annexb.end(), f.payload.begin(), f.payload.end());
                ++frames;
            }
        }
        EXPECT_EQ(frames, 100);
        const fs::path out = scratch(r.format) / (std::string("marked.") + r.format);
        int err = 0;
        FILE* f = platform::open_stream(out, "wb", err);
        ASSERT_NE(f, nullptr);
        std::fwrite(annexb.data(), 1, annexb.size(), f);
        std::fclose(f);
        // A raw stream has no container, so its format is named. -xerror turns a decoding error
        // into a failing exit code, and the null output decodes the frames without keeping them.
        const peers::run_result res =
            peers::run_peer({"ffmpeg", "-v", "error", "-xerror", "-f", r.format, "-i",
                             peers::peer_path(out), "-f", "null", "-"});
        EXPECT_EQ(res.exit_code, 0) << res.err;
        EXPECT_EQ(res.err, "");
    }
}

// Every variant the maker writes is accepted by the storage with the span
// and GOP count the maker reported.
TEST(record_maker, every_variant_loads) {
    struct row {
        uint32_t ver;
        rec_index index;
        bool finished;
    };
    // Both versions appear with each kind of index; the unfinished state is tried only in version
    // 2, with an empty index area and with none.
    const row rows[] = {
        {2, rec_index::stored, true},      {1, rec_index::stored, true},
        {2, rec_index::empty_area, false}, {1, rec_index::empty_area, true},
        {2, rec_index::none, false},       {1, rec_index::none, true},
    };
    for (const row& r : rows) {
        const std::string name = "v" + std::to_string(r.ver) + "_" +
                                 std::to_string(static_cast<int>(r.index)) +
                                 (r.finished ? "_finished" : "_unfinished");
        SCOPED_TRACE(name);
        maker_options o = h264_with_audio();
        o.out_dir = scratch(name);
        o.ver = r.ver;
        o.index = r.index;
        o.finished = r.finished;
        o.gops_per_file = 2;
        o.gap_ms = 5000;
        std::vector<made_file> files;
        std::string error;
        ASSERT_TRUE(make_records(o, files, error)) << error;
        ASSERT_EQ(files.size(), 2u);
        for (const made_file& f : files) {
            file_storage storage(f.path.filename().string(), f.path);
            ASSERT_EQ(storage.load_for_init(), 0) << f.path;
            EXPECT_EQ(storage.total_start_pts, f.start_pts);
            EXPECT_EQ(storage.total_end_pts, f.end_pts);
            // Both GOPs must be found even in the rows that store no index.
            EXPECT_EQ(storage.gop_count, 2);
            storage.close_file();
        }
    }
}

TEST(record_maker, start_texts) {
    uint64_t pts = 0;
    EXPECT_TRUE(parse_start_text("1638928696123", pts));
    EXPECT_EQ(pts, 1638928696123u);

    std::tm tm{};
    tm.tm_year = 121;
    tm.tm_mon = 11;
    tm.tm_mday = 8;
    tm.tm_hour = 9;
    tm.tm_min = 58;
    tm.tm_sec = 16;
    // -1 lets mktime find out whether summer time applies; a fixed value could shift the result by
    // an hour in some zones.
    tm.tm_isdst = -1;
    // The text is read as local time, so the expected value goes through the local zone too and
    // holds in any zone.
    const uint64_t local = static_cast<uint64_t>(std::mktime(&tm)) * 1000;
    EXPECT_TRUE(parse_start_text("2021-12-08 09:58:16", pts));
    EXPECT_EQ(pts, local);

    // Besides an empty or malformed text, a time before 1970 is refused: it would be negative,
    // which the unsigned pts cannot hold.
    for (const char* bad :
         {"", "2021/12/08 09:58:16", "2021-12-08", "12ab", "1960-01-01 00:00:00"}) {
        EXPECT_FALSE(parse_start_text(bad, pts)) << bad;
    }
}
