// The H.264 and H.265 paths: start codes, the sample-time rule, track
// creation and its failures, and the samples of real streams.
#include "export/video_path.h"

#include <gtest/gtest.h>

#include "export/sample_time.h"

#include "export_fixture.h"
#include "tests/support/annexb_edit.h"
#include "tests/support/bitstream_builder.h"
#include "tests/support/box_walker.h"

namespace {

using video_test = export_test;

// The NAL length leaves out the unit's own start code and stops before the next one, whose extra
// leading zero is not counted either: in 00 00 00 01 67 AA 00 00 00 01 68 the unit is 67 AA,
// length 2. Callers can therefore step to the next unit by adding both lengths.
TEST(get_start_code_len, start_and_nal_lengths) {
    struct row {
        bytes data;
        int rc;
        uint32_t start_len, nal_len;
        // Both failures return -1, but only a missing start code is logged; input under 5 bytes
        // fails silently, which is why callers add a message of their own.
        bool logs;
    };
    const row rows[] = {
        {{0, 0, 0, 1, 0x67, 0xAA, 0xBB}, 0, 4, 3, false},  // runs to the end
        {{0, 0, 1, 0x67, 0xAA, 0xBB}, 0, 3, 3, false},
        {{0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68}, 0, 3, 2, false},        // 3-byte next
        {{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68}, 0, 4, 2, false},  // 4-byte next
        {{0, 0, 1, 0, 0, 1, 0x67}, 0, 3, 0, false},                    // empty unit
        {{0, 0, 1, 0x67}, -1, 0, 0, false},                            // under 5 bytes
        {{1, 2, 3, 4, 5}, -1, 0, 0, true},
        {{0, 0, 0, 0, 1, 0x67}, -1, 0, 0, true},  // not 00 00 00 01 nor 00 00 01
    };
    for (const row& r : rows) {
        log_capture logs;
        uint32_t start_len = 0;
        uint32_t nal_len = 0;
        const int rc = get_start_code_len(r.data.data(), static_cast<uint32_t>(r.data.size()),
                                          start_len, nal_len);
        SCOPED_TRACE(testing::PrintToString(r.data));
        EXPECT_EQ(rc, r.rc);
        if (rc == 0) {
            EXPECT_EQ(start_len, r.start_len);
            EXPECT_EQ(nal_len, r.nal_len);
        }
        EXPECT_EQ(logs.text, r.logs ? "record_file_download, get start_code len failed" : "");
    }
}

// The step added to the time depends on the pts difference: 60 for none or a rollback, the
// difference itself up to 1999, and 100 from 2000 on. The time thus grows with each frame here,
// whatever the pts does.
TEST(next_sample_time, steps_gaps_and_rollbacks) {
    struct row {
        uint64_t pts;
        uint64_t time;
        const char* log;
    };
    // last_pts starts at the first frame's pts, as a new track sets it.
    const row rows[] = {
        {1000, 60, ""},   // same pts: 60
        {1040, 100, ""},  // 40 ms apart
        {1040, 160, ""},
        {6040, 260, ""},  // 5 s gap: 100
        {5040, 320, "video pts 5040 rollback 1000 sid[]"},
        {7039, 2319, ""},  // 1999: kept
        {9039, 2419, ""},  // 2000: 100
    };
    // Both values carry over from row to row, so the rows depend on their order: 60, then 60 + 40
    // = 100, then 100 + 60 = 160, and so on.
    uint64_t last = 1000;
    uint64_t time = 0;
    for (const row& r : rows) {
        log_capture logs;
        next_sample_time(r.pts, last, time, "video pts %llu rollback %llu sid[%s]", "");
        EXPECT_EQ(time, r.time) << r.pts;
        // The last pts follows even a rollback. After 6040 falls back to 5040, the next frame at
        // 7039 is measured from 5040, giving 1999, which is still kept: 320 + 1999 = 2319.
        EXPECT_EQ(last, r.pts);
        EXPECT_EQ(logs.text, r.log);
    }
}

// The capacity belongs to no task and never goes down, so the first check needs it to be at most
// 20000 when the test starts.
TEST(grow_sample_buffer, grows_to_exactly_what_is_needed_and_never_shrinks) {
    ASSERT_TRUE(grow_sample_buffer(20000));
    EXPECT_EQ(sample_buffer_capacity, 20000u);
    ASSERT_TRUE(grow_sample_buffer(100));
    EXPECT_EQ(sample_buffer_capacity, 20000u);
    ASSERT_TRUE(grow_sample_buffer(30001));
    EXPECT_EQ(sample_buffer_capacity, 30001u);
}

// The parameter sets and the first slice of the first access unit, each
// with its start code.
struct first_unit_parts {
    // In stream order, each unit beginning with its 3-byte or 4-byte start code.
    std::vector<bytes> nals;
    // Gives the first unit of the type, start code included, or an empty one when there is none;
    // the tests assert on emptiness before they build rows from it.
    bytes nal_of_type(int type, bool h265) const {
        for (const bytes& n : nals) {
            // The third byte tells the start codes apart: it is 1 in 00 00 01 and 0 in 00 00 00
            // 01.
            const size_t sc = n[2] == 1 ? 3 : 4;
            // H.265 keeps the type in the six bits after the top bit, H.264 in the low five: 0x42
            // gives 33 and 0x67 gives 7, an SPS in either case.
            const int t = h265 ? (n[sc] >> 1) & 0x3F : n[sc] & 0x1F;
            if (t == type)
                return n;
        }
        return {};
    }
};

// Steps from start code to start code until the data ends or no further unit is recognised; a tail
// under 5 bytes is left out, as get_start_code_len refuses it.
first_unit_parts split_first_unit(const bytes& au) {
    first_unit_parts out;
    size_t pos = 0;
    while (pos < au.size()) {
        uint32_t sl = 0;
        uint32_t nl = 0;
        if (get_start_code_len(au.data() + pos, static_cast<uint32_t>(au.size() - pos), sl, nl) !=
            0) {
            break;
        }
        out.nals.emplace_back(au.begin() + static_cast<long>(pos),
                              au.begin() + static_cast<long>(pos + sl + nl));
        pos += sl + nl;
    }
    return out;
}

// The first n bytes of a unit.
bytes cut_unit(const bytes& unit, size_t n) {
    // The count n includes the start code and must not exceed the unit's size.
    return bytes(unit.begin(), unit.begin() + static_cast<long>(n));
}

// Track creation from hand-arranged access units of the real stream: each
// row a fresh task whose configuration already holds the SPS and PPS.
// The parameter sets are found wherever they stand in the access unit; a
// size no file can hold creates no track.
TEST_F(video_test, h264_track_creation_failures) {
    NEED_MEDIA("h264_baseline.h264");
    const auto units = load_units("h264_baseline.h264", es_codec::h264);
    ASSERT_FALSE(units.empty());
    const first_unit_parts p = split_first_unit(units[0].data);
    const bytes sps = p.nal_of_type(7, false), pps = p.nal_of_type(8, false),
                idr = p.nal_of_type(5, false);
    ASSERT_FALSE(sps.empty() || pps.empty() || idr.empty());
    const bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
    const bytes sei = h264_user_data_sei("camera");
    const bytes zero_width_sps = h264_baseline_sps(320, 240, 160);
    // Length of the SPS's own start code, so that a cut at sc + 5 leaves exactly the 5 NAL bytes
    // that the expected message reports.
    const size_t sc = sps[2] == 1 ? 3 : 4;

    // When primed is set, the task's configuration is filled before the frame is written. The code
    // -2 stands for parameter sets not yet collected, -1 for a track that could not be made. The
    // log is the whole captured text, so two messages in a row run together without a separator.
    struct row {
        const char* name;
        bool primed;
        bytes payload;
        int32_t rc;
        std::string log;
    };
    // The position in a message is the byte offset of the unit where the search stopped: after the
    // 6-byte delimiter a short tail is reported at pos[6]. An unprimed row can still succeed,
    // since the parameter sets of the frame itself are collected before the track is made.
    const row rows[] = {
        {"nothing collected", false, idr, -2, ""},
        {"empty payload", true, {}, -1, ""},
        {"under 5 bytes", true, {0, 0, 1, 0x65}, -1, "record_file_download, no-found nalu pos[0]"},
        {"no start code", true, cat({{9, 9}, sps}), -1,
         "record_file_download, get start_code len failedrecord_file_download, no-found nalu "
         "pos[0]"},
        {"no SPS in the access unit", true, cat({aud, pps, idr}), -1, ""},
        {"a short tail before any SPS", true, cat({aud, {0, 0, 1, 0x67}}), -1,
         "record_file_download, no-found nalu pos[" + std::to_string(aud.size()) + "]"},
        {"access unit delimiter first", true, cat({aud, sps, pps, idr}), 0, ""},
        {"SEI first", true, cat({sei, sps, pps, idr}), 0, ""},
        {"delimiter, SEI, then the parameter sets", false, cat({aud, sei, sps, pps, idr}), 0, ""},
        {"SPS at the end", true, cat({pps, idr, sps}), 0, ""},
        {"SPS, PPS, slice", true, cat({sps, pps, idr}), 0, ""},
        {"parameter sets of this frame", false, cat({sps, pps, idr}), 0, ""},
        {"SPS cut before its size", false, cat({cut_unit(sps, sc + 5), pps, idr}), -1,
         "record_file_download, sps too short for the picture size[5 bytes]"},
        {"SPS cropping the width to 0", false, cat({zero_width_sps, pps, idr}), -1,
         "record_file_download, sps picture size[0 x 240] unusable"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        export_task& t = open_job();
        if (r.primed) {
            // The conversion is run for its side effect, collecting the SPS and PPS into the
            // configuration; the converted bytes in scratch are thrown away.
            const bytes ps = cat({sps, pps});
            bytes scratch(1024);
            convert_annexb_h264(ps.data(), static_cast<uint32_t>(ps.size()), t.codec->avc_config,
                                scratch.data(), static_cast<uint32_t>(scratch.size()));
        }
        // Capturing starts after the priming, so that only messages of the frame under test are
        // compared.
        log_capture logs;
        EXPECT_EQ(
            write_h264_frame(t, r.payload.data(), static_cast<uint32_t>(r.payload.size()), 3000),
            r.rc);
        EXPECT_EQ(logs.text, r.log);
        EXPECT_EQ(t.mp4.video_track >= 0, r.rc == 0);
        if (r.rc == 0) {
            EXPECT_EQ(t.codec->video_width, 320);
            EXPECT_EQ(t.codec->video_height, 240);
            // A new track takes the first frame's pts as its last pts, so the difference is 0 and
            // the first step is 60, whatever the pts itself is.
            EXPECT_EQ(t.video_dts, 60u);
            EXPECT_EQ(t.last_video_pts, 3000u);
        } else {
            // A failed creation must not move the clock; otherwise the first sample of a later,
            // successful attempt would no longer fall at 60.
            EXPECT_EQ(t.video_dts, 0u);
        }
    }
}

TEST_F(video_test, h264_track_that_cannot_be_added_is_retried) {
    NEED_MEDIA("h264_baseline.h264");
    const auto units = load_units("h264_baseline.h264", es_codec::h264);
    export_task& t = open_job();
    // Kept so that the same writer can be put back for the second attempt.
    mp4_writer* w = t.mp4.writer;
    t.mp4.writer = nullptr;  // the writer refuses every track
    log_capture logs;
    const bytes& au = units[0].data;
    EXPECT_EQ(write_h264_frame(t, au.data(), static_cast<uint32_t>(au.size()), 1000), -1);
    EXPECT_EQ(logs.text, "record_file_download add track failed");
    // The negative index is what makes the next frame try again, so a failure must not leave any
    // other value here.
    EXPECT_LT(t.mp4.video_track, 0);
    t.mp4.writer = w;
    // The retry makes the track from this frame, and it gets index 0 because the failed attempt
    // added nothing to the writer.
    EXPECT_EQ(write_h264_frame(t, au.data(), static_cast<uint32_t>(au.size()), 1040), 0);
    EXPECT_EQ(t.mp4.video_track, 0);
}

TEST_F(video_test, h265_track_creation_failures) {
    NEED_MEDIA("h265.h265");
    const auto units = load_units("h265.h265", es_codec::h265);
    ASSERT_FALSE(units.empty());
    const first_unit_parts p = split_first_unit(units[0].data);
    const bytes vps = p.nal_of_type(32, true), sps = p.nal_of_type(33, true),
                pps = p.nal_of_type(34, true);
    bytes irap;
    // Types 16 to 21 are the BLA, IDR and CRA pictures; which of them opens the stream does not
    // matter here, so the first one found is taken.
    for (int type = 16; type <= 21 && irap.empty(); ++type)
        irap = p.nal_of_type(type, true);
    ASSERT_FALSE(vps.empty() || sps.empty() || pps.empty() || irap.empty());
    // The H.265 header gives the types: 0x4E >> 1 is 39, a prefix SEI, 0x50 >> 1 is 40, a suffix
    // SEI, and 0x46 >> 1 is 35, a delimiter.
    const bytes prefix_sei = {0, 0, 0, 1, 0x4E, 0x01, 0x05, 0x01, 0x80};
    const bytes suffix_sei = {0, 0, 1, 0x50, 0x01, 0x05, 0x01, 0x80};
    const bytes aud = {0, 0, 0, 1, 0x46, 0x01, 0x50};
    // 320x240 with a conformance window of 160 on each side, in the
    // stream's own VPS / SPS header and profile_tier_level.
    const size_t sc = sps[2] == 1 ? 3 : 4;
    bit_builder zero_width;
    // Two-byte NAL header: type 33, layer 0, temporal id 0, written as 1.
    zero_width.put(0x4201, 16);
    zero_width.put(0x01, 8);  // vps id 0, one sub-layer, temporal id nesting
    zero_width.put(1, 8);     // profile space 0, tier 0, Main
    zero_width.put(0x60000000, 32);
    zero_width.put(0x900000000000ull, 48);
    zero_width.put(60, 8);
    zero_width.ue(0);    // sps_seq_parameter_set_id
    zero_width.ue(1);    // 4:2:0
    zero_width.ue(320);  // pic_width_in_luma_samples
    zero_width.ue(240);
    // Conformance window present, so four offsets follow: left, right, top and bottom. Without
    // this bit the values after it would be read as other fields.
    zero_width.put(1, 1);
    zero_width.ue(80);  // chroma units: 2 x (80 + 80) = 320
    zero_width.ue(80);
    zero_width.ue(0);
    zero_width.ue(0);
    // Luma and chroma bit depth, both written as the excess over 8.
    zero_width.ue(0);
    zero_width.ue(0);
    // The profile fields contain runs of zero bytes, which H.265 does not allow bare inside a
    // unit; escaping puts a 03 byte into each run, and the start code is added afterwards so that
    // it is not escaped itself.
    const bytes zero_width_sps = cat({{0, 0, 0, 1}, escape(zero_width.finish())});

    struct row {
        const char* name;
        bool primed;
        bytes payload;
        int32_t rc;
        std::string log;
    };
    // Expected offsets for the messages: the search for the VPS passes over the SEI and so stops
    // at its end, and the search for the SPS begins where the VPS ends.
    const size_t sei_len = prefix_sei.size();
    const size_t vps_end = vps.size();
    // All three parameter sets must be collected, or the result is -2, as in the row without a
    // PPS. With a primed configuration the access unit must still hold a VPS and an SPS itself,
    // though in either order. A 4-byte tail counts as no unit even with a start code, as it is
    // under the 5-byte minimum.
    const row rows[] = {
        {"nothing collected", false, irap, -2, ""},
        {"empty payload", true, {}, -1, "libmov_h265_add_track failed find vps[0 > 0]"},
        {"no start code", true, cat({{7, 7}, vps}), -1,
         "record_file_download, get start_code len failed"
         "channel_save_file libmov_h265_add_track, vps no-found nalu pos[0]"},
        {"only SEI", true, prefix_sei, -1,
         "libmov_h265_add_track failed find vps[" + std::to_string(sei_len) + " > " +
             std::to_string(sei_len) + "]"},
        {"SEI then a short tail", true, cat({prefix_sei, {0, 0, 1, 0x40}}), -1,
         "channel_save_file libmov_h265_add_track, vps no-found nalu pos[" +
             std::to_string(sei_len) + "]"},
        {"no PPS collected", false, cat({vps, sps, irap}), -2, ""},
        {"VPS last", true, vps, -1,
         "record_file_download, sps no-found nalu pos[" + std::to_string(vps_end) + "]"},
        {"no start code after the VPS", true, cat({vps, {0, 0, 1, 0x42}}), -1,
         "record_file_download, sps no-found nalu pos[" + std::to_string(vps_end) + "]"},
        {"access unit delimiter first", true, cat({aud, vps, sps, pps, irap}), 0, ""},
        {"delimiter and SEI first", false, cat({aud, prefix_sei, vps, sps, pps, irap}), 0, ""},
        {"PPS first", true, cat({pps, vps, sps, irap}), 0, ""},
        {"PPS after the VPS", true, cat({vps, pps, sps, irap}), 0, ""},
        {"SPS before the VPS", true, cat({sps, vps, pps, irap}), 0, ""},
        {"SEI, VPS, SPS, PPS, slice", true, cat({prefix_sei, suffix_sei, vps, sps, pps, irap}), 0,
         ""},
        {"parameter sets of this frame", false, cat({vps, sps, pps, irap}), 0, ""},
        {"SPS cut before its size", false, cat({vps, cut_unit(sps, sc + 12), pps, irap}), -1,
         "record_file_download, sps too short for the picture size[12 bytes]"},
        {"SPS cropping the width to 0", false, cat({vps, zero_width_sps, pps, irap}), -1,
         "record_file_download, sps picture size[0 x 240] unusable"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        export_task& t = open_job();
        if (r.primed) {
            // Here the VPS is needed as well; without it the configuration would count as
            // incomplete and the primed rows would give -2.
            const bytes ps = cat({vps, sps, pps});
            bytes scratch(1024);
            convert_annexb_h265(ps.data(), static_cast<uint32_t>(ps.size()), t.codec->hevc_config,
                                scratch.data(), static_cast<uint32_t>(scratch.size()));
        }
        log_capture logs;
        EXPECT_EQ(
            write_h265_frame(t, r.payload.data(), static_cast<uint32_t>(r.payload.size()), 3000),
            r.rc);
        EXPECT_EQ(logs.text, r.log);
        EXPECT_EQ(t.mp4.video_track >= 0, r.rc == 0);
        if (r.rc == 0) {
            EXPECT_EQ(t.codec->video_width, 320);
            EXPECT_EQ(t.codec->video_height, 240);
            EXPECT_EQ(t.codec->hevc_config.configuration_version, 1);
            // One less than the size of the length put before each NAL unit: 3 means 4 bytes.
            EXPECT_EQ(t.codec->hevc_config.length_size_minus_one, 3);
        }
    }
}

// A whole stream through one path at 40 ms: one sample per access unit
// from 60 ms on, key frames exactly where the stream has them, frames
// before the first parameter sets dropped.
TEST_F(video_test, real_streams_become_samples) {
    struct row {
        const char* file;
        es_codec codec;
        // Both paths share one signature, so the same loop can drive either codec.
        int32_t (*write)(export_task&, const uint8_t*, uint32_t, uint64_t);
        const char* entry;
    };
    const row rows[] = {
        {"h264_baseline.h264", es_codec::h264, write_h264_frame, "avc1"},
        {"h264_high.h264", es_codec::h264, write_h264_frame, "avc1"},
        {"h265.h265", es_codec::h265, write_h265_frame, "hvc1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        // The skip ends the whole test, so one absent stream also leaves out the rows after it.
        if (media_file(r.file).empty())
            GTEST_SKIP() << "media stream missing: " << r.file;
        reset_lists();
        const auto units = load_units(r.file, r.codec);
        ASSERT_GT(units.size(), 30u);
        export_task& t = open_job();
        // A P frame before any parameter set is dropped.
        ASSERT_FALSE(units[1].key);
        EXPECT_EQ(
            r.write(t, units[1].data.data(), static_cast<uint32_t>(units[1].data.size()), 1000),
            -2);
        // The dropped frame left neither a track nor a clock behind, so the stream starts afresh
        // from its first unit, again at pts 1000.
        for (size_t i = 0; i < units.size(); ++i) {
            const bytes& au = units[i].data;
            ASSERT_EQ(r.write(t, au.data(), static_cast<uint32_t>(au.size()), 1000 + 40 * i), 0);
        }
        // With the track in place, a payload without start codes holds no
        // picture: no sample.
        const bytes junk = {1, 2, 3, 4, 5, 6};
        // The path now differs from a missing track: the frame is reported as holding no picture,
        // and the sample count below shows that nothing was written for it.
        EXPECT_EQ(r.write(t, junk.data(), 6, 1000 + 40 * units.size()),
                  video_frame_without_picture);
        const std::filesystem::path path = t.out_path;
        close_task(t, false);
        // Checked after closing, so that errors raised while the file is being finished count too.
        EXPECT_EQ(t.write_error, 0);

        bytes out;
        ASSERT_TRUE(boxes::load(path, out));
        EXPECT_TRUE(
            boxes::find(out, std::string("moov/trak/mdia/minf/stbl/stsd/") + r.entry).found());
        boxes::sample_table table;
        std::string error;
        ASSERT_TRUE(boxes::read_sample_table(out, 0, table, &error)) << error;
        // Equality proves both sides: no access unit was lost, and neither the early P frame nor
        // the junk became a sample.
        ASSERT_EQ(table.times.size(), units.size());
        // The media starts at 0; the edit list places it at its 60 ms.
        EXPECT_EQ(table.empty_edit, 60u);
        for (size_t i = 0; i < units.size(); ++i) {
            // The sample times count from 0, so the edit is added back: sample 3 stands at 120 in
            // the table and at 60 + 120 = 180 on the timeline.
            EXPECT_EQ(table.empty_edit + table.times[i], 60 + 40 * i) << i;
            EXPECT_EQ(table.is_sync(i), units[i].key) << i;
            EXPECT_GT(table.sizes[i], 0u) << i;
        }
    }
}

// Once the track stands, a frame is a sample only when it holds a slice
// of a picture: parameter sets, SEI or a delimiter alone are dropped (their
// parameter sets still collected). A frame whose SPS gives another picture
// size than the track's is refused; an SPS whose size cannot be read says
// nothing.
TEST_F(video_test, frames_without_a_picture_or_of_another_size_are_no_samples) {
    struct codec_row {
        const char* file;
        const char* other_size;  // a stream of another picture size
        es_codec codec;
        int32_t (*write)(export_task&, const uint8_t*, uint32_t, uint64_t);
        bool h265;
        // H.264 has no VPS, hence the -1; it is never looked up, because each use of vps is
        // guarded by h265.
        int sps, pps, vps, picture;  // NAL unit types
        bytes aud;
    };
    const codec_row codecs[] = {
        {"h264_baseline.h264", "h264_444.h264", es_codec::h264, write_h264_frame, false, 7, 8, -1,
         5, bytes{0, 0, 0, 1, 0x09, 0xF0}},
        {"h265.h265", "h265_main10.h265", es_codec::h265, write_h265_frame, true, 33, 34, 32, 19,
         bytes{0, 0, 0, 1, 0x46, 0x01, 0x50}},
    };
    for (const codec_row& c : codecs) {
        SCOPED_TRACE(c.file);
        NEED_MEDIA(c.file);
        NEED_MEDIA(c.other_size);
        const auto units = load_units(c.file, c.codec);
        const auto other = load_units(c.other_size, c.codec);
        // The rows below use units 1 and 2 besides the key frame.
        ASSERT_GT(units.size(), 2u);
        ASSERT_FALSE(other.empty());
        const first_unit_parts p = split_first_unit(units[0].data);
        const first_unit_parts q = split_first_unit(other[0].data);
        // For H.264 an empty piece takes the place of the VPS, so that one expression serves both
        // codecs.
        const bytes params = cat({c.h265 ? p.nal_of_type(c.vps, true) : bytes{},
                                  p.nal_of_type(c.sps, c.h265), p.nal_of_type(c.pps, c.h265)});
        const bytes other_params =
            cat({c.h265 ? q.nal_of_type(c.vps, true) : bytes{}, q.nal_of_type(c.sps, c.h265),
                 q.nal_of_type(c.pps, c.h265)});
        const bytes sps = p.nal_of_type(c.sps, c.h265);
        // The 6 bytes include the start code, so only 2 or 3 bytes of the SPS remain, too few to
        // reach the picture size.
        const bytes cut_sps(sps.begin(), sps.begin() + 6);
        struct row {
            const char* name;
            bytes payload;
            int32_t rc;
        };
        // The rows run in order on one task and one track. The size check comes before the picture
        // check: parameter sets of another size alone give video_picture_size_changed, not the
        // result for a missing picture. The last row shows that the track still accepts its own
        // frames after the refusals and the cut SPS.
        const row rows[] = {
            {"parameter sets alone", params, video_frame_without_picture},
            {"a delimiter alone", c.aud, video_frame_without_picture},
            {"a picture", units[1].data, 0},
            {"another size's parameter sets alone", other_params, video_picture_size_changed},
            {"another size's key frame", other[0].data, video_picture_size_changed},
            {"an SPS cut before its size, and a picture", cat({cut_sps, units[2].data}), 0},
            {"the key frame again", units[0].data, 0},
        };
        reset_lists();
        export_task& t = open_job();
        const bytes& first = units[0].data;
        // This frame creates the track and fixes the size against which all later ones are
        // measured.
        ASSERT_EQ(c.write(t, first.data(), static_cast<uint32_t>(first.size()), 1000), 0);
        uint64_t pts = 1000;
        size_t samples = 1;
        for (const row& r : rows) {
            SCOPED_TRACE(r.name);
            log_capture logs;
            // The pts moves on for refused frames as well, as it would in a recording.
            pts += 40;
            EXPECT_EQ(c.write(t, r.payload.data(), static_cast<uint32_t>(r.payload.size()), pts),
                      r.rc);
            // Adds 1 for each accepted row, on top of the key frame that made the track: 1 + 3 = 4
            // samples for either codec.
            samples += r.rc == 0;
            // Checked after each row, so a refused frame that overwrote the stored width would be
            // caught at once.
            EXPECT_EQ(t.codec->video_width, 320) << "the track keeps its size";
        }
        const std::filesystem::path path = t.out_path;
        close_task(t, false);
        bytes out;
        ASSERT_TRUE(boxes::load(path, out));
        boxes::sample_table table;
        std::string error;
        ASSERT_TRUE(boxes::read_sample_table(out, 0, table, &error)) << error;
        // The count read back from the finished file shows that the refused frames left no sample
        // behind, not merely that they returned an error code.
        EXPECT_EQ(table.times.size(), samples);
    }
}

}  // namespace
