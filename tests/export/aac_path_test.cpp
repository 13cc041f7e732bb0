// The AAC path: the AudioSpecificConfig from the first ADTS header, headers
// stripped from the samples, short frames, and the audio timeline.
#include "export/aac_path.h"

#include <gtest/gtest.h>

#include "export_fixture.h"
#include "tests/support/bitstream_builder.h"
#include "tests/support/box_walker.h"

namespace {

using aac_test = export_test;

bytes adts_frame(std::initializer_list<uint8_t> header, size_t body) {
    bytes f(header);
    for (size_t i = 0; i < body; ++i)
        f.push_back(static_cast<uint8_t>(0x20 + i));
    return f;
}

// The DecoderSpecificInfo (tag 5) bytes inside the audio track's esds.
bytes decoder_specific_info(const bytes& file, int track) {
    const boxes::box esds =
        boxes::find(file, "moov/trak[" + std::to_string(track) + "]/mdia/minf/stbl/stsd/mp4a/esds");
    if (!esds.found())
        return {};
    for (uint64_t i = esds.payload() + 4; i + 2 < esds.end(); ++i) {
        if (file[i] != 0x05)
            continue;
        uint64_t len = 0;
        uint64_t p = i + 1;
        while (p < esds.end() && (file[p] & 0x80))
            len = (len << 7) | (file[p++] & 0x7F);
        if (p >= esds.end())
            break;
        len = (len << 7) | file[p++];
        if (p + len <= esds.end())
            return bytes(file.begin() + static_cast<long>(p),
                         file.begin() + static_cast<long>(p + len));
    }
    return {};
}

struct written {
    bytes file;
    boxes::sample_table table;
};

written close_and_read(export_task& t, int track = 0) {
    const std::filesystem::path path = t.out_path;
    close_task(t, false);
    written w;
    EXPECT_TRUE(boxes::load(path, w.file));
    std::string error;
    EXPECT_TRUE(boxes::read_sample_table(w.file, track, w.table, &error)) << error;
    return w;
}

TEST_F(aac_test, lc_stereo_44100_header_gives_config_12_10) {
    export_task& t = open_job();
    const bytes f = adts_frame({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 10);
    log_capture logs;
    EXPECT_EQ(write_aac_frame(t, f.data(), static_cast<uint32_t>(f.size()), 5000), 0);
    EXPECT_EQ(logs.text, "record_file_download, add audio_track success, extra_data_size[2]");
    const aac_config& cfg = t.codec->aac_config;
    EXPECT_EQ(cfg.object_type, 2);
    EXPECT_EQ(cfg.sampling_index, 4);
    EXPECT_EQ(cfg.sample_rate, 44100u);
    EXPECT_EQ(cfg.channels, 2);
    EXPECT_EQ(t.audio_dts, 60u);
    written w = close_and_read(t);
    EXPECT_EQ(decoder_specific_info(w.file, 0), (bytes{0x12, 0x10}));
    EXPECT_EQ(w.table.handler, "soun");
    ASSERT_EQ(w.table.sizes.size(), 1u);
    EXPECT_EQ(w.table.sizes[0], 10u);  // the payload after its 7 header bytes
}

// protection_absent 0 means a 9-byte header with CRC on every frame.
TEST_F(aac_test, header_with_crc_is_removed_from_every_sample) {
    export_task& t = open_job();
    const bytes f = adts_frame({0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0xAB, 0xCD}, 12);
    for (uint64_t pts : {1000, 1023}) {
        EXPECT_EQ(write_aac_frame(t, f.data(), static_cast<uint32_t>(f.size()), pts), 0);
    }
    written w = close_and_read(t);
    EXPECT_EQ(w.table.sizes, (std::vector<uint64_t>{12, 12}));
}

// Frames without a whole header are dropped; a track is only made from a
// frame that has one.
TEST_F(aac_test, frames_shorter_than_their_header_are_dropped) {
    struct row {
        bytes frame;
        const char* log;
    };
    const row rows[] = {
        {{0xFF}, "record_file_download, aac frame too short[1 < 7]"},
        {{0xFF, 0xF1, 0x50, 0x80, 0x02}, "record_file_download, aac frame too short[5 < 7]"},
        {{0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0xAB},
         "record_file_download, aac frame too short[8 < 9]"},
    };
    for (const row& r : rows) {
        reset_lists();
        export_task& t = open_job();
        log_capture logs;
        EXPECT_EQ(write_aac_frame(t, r.frame.data(), static_cast<uint32_t>(r.frame.size()), 10),
                  -1);
        EXPECT_EQ(logs.text, r.log);
        EXPECT_LT(t.mp4.audio_track, 0);
        EXPECT_EQ(t.audio_dts, 0u);
    }
}

TEST_F(aac_test, audio_timeline_is_its_own) {
    export_task& t = open_job();
    t.video_dts = 500;  // video already running: audio still starts at 60
    const bytes f = adts_frame({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 4);
    log_capture logs;
    const uint64_t pts[] = {2000, 2000, 2023, 1023};
    for (uint64_t p : pts)
        write_aac_frame(t, f.data(), static_cast<uint32_t>(f.size()), p);
    EXPECT_EQ(t.audio_dts, 60u + 60 + 23 + 60);
    EXPECT_TRUE(
        logs.has("channel_save_file libmov_h264_write, audio pts 1023 rollback 1000 sid[]"));
    EXPECT_EQ(t.video_dts, 500u);
}

TEST_F(aac_test, track_that_cannot_be_added_is_retried_on_the_next_frame) {
    export_task& t = open_job();
    // Sampling index 15 has no frequency: the writer refuses the track.
    const bytes bad = adts_frame({0xFF, 0xF1, 0x7C, 0x80, 0x02, 0x1F, 0xFC}, 4);
    const bytes good = adts_frame({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 4);
    log_capture logs;
    EXPECT_EQ(write_aac_frame(t, bad.data(), static_cast<uint32_t>(bad.size()), 1), -1);
    EXPECT_EQ(logs.text, "");
    EXPECT_LT(t.mp4.audio_track, 0);
    EXPECT_EQ(write_aac_frame(t, good.data(), static_cast<uint32_t>(good.size()), 2), 0);
    EXPECT_EQ(t.mp4.audio_track, 0);
    EXPECT_EQ(t.codec->aac_config.sample_rate, 44100u);
}

// channel_configuration 0 with a program_config_element: 0 channels and the
// element's bytes after the two config bytes.
TEST_F(aac_test, program_config_element_follows_the_config) {
    bit_builder b;
    b.put(5, 3);           // ID_PCE
    b.put(0, 4);           // element_instance_tag
    b.put(1, 2);           // object_type LC
    b.put(4, 4);           // sampling_frequency_index
    b.put(1, 4);           // num_front_channel_elements
    b.put(0, 4);           // side
    b.put(0, 4);           // back
    b.put(0, 2);           // lfe
    b.put(0, 3);           // assoc data
    b.put(0, 4);           // valid cc
    b.put(0, 3);           // mono, stereo, matrix mixdown absent
    b.put(1, 1);           // front element is a CPE
    b.put(0, 4);           // its tag
    b.put(0, 8 - 42 % 8);  // byte_alignment: 42 bits so far
    b.put(0, 8);           // comment_field_bytes
    b.put(7, 3);           // ID_END
    bytes f = {0xFF, 0xF1, 0x50, 0x00, 0x02, 0x1F, 0xFC};
    f.insert(f.end(), b.out.begin(), b.out.end());
    export_task& t = open_job();
    log_capture logs;
    ASSERT_EQ(write_aac_frame(t, f.data(), static_cast<uint32_t>(f.size()), 1), 0);
    const aac_config& cfg = t.codec->aac_config;
    ASSERT_GT(cfg.pce_len, 0);
    EXPECT_EQ(cfg.channels, 0);
    EXPECT_EQ(logs.text, "record_file_download, add audio_track success, extra_data_size[" +
                             std::to_string(2 + cfg.pce_len) + "]");
    bytes expected = {0x12, 0x00};
    expected.insert(expected.end(), cfg.pce, cfg.pce + cfg.pce_len);
    written w = close_and_read(t);
    EXPECT_EQ(decoder_specific_info(w.file, 0), expected);
}

// Channel configuration 0 with a program_config_element that cannot be
// read whole, or with none at all, would leave an AudioSpecificConfig that
// makes readers refuse the whole file: the frame is dropped without a
// track, and a later frame that can be described makes it.
TEST_F(aac_test, channels_that_cannot_be_described_give_no_track) {
    struct row {
        const char* name;
        bytes raw;  // after the header
        const char* log;
    };
    const row rows[] = {
        {"element runs out",
         {0xA0, 0x64},
         "record_file_download, aac program_config_element unreadable[9 bytes]"},
        {"no element: a single channel element first",
         {0x00, 0x64},
         "record_file_download, aac channel_config 0 without program_config_element[9 bytes]"},
    };
    const bytes good = adts_frame({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 4);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes bad = {0xFF, 0xF1, 0x50, 0x00, 0x02, 0x1F, 0xFC};
        bad.insert(bad.end(), r.raw.begin(), r.raw.end());
        reset_lists();
        export_task& t = open_job();
        for (uint64_t pts : {1, 24}) {
            log_capture logs;
            EXPECT_EQ(write_aac_frame(t, bad.data(), static_cast<uint32_t>(bad.size()), pts), -1);
            EXPECT_EQ(logs.text, r.log);
            EXPECT_LT(t.mp4.audio_track, 0);
        }
        EXPECT_EQ(t.audio_dts, 0u);
        EXPECT_EQ(write_aac_frame(t, good.data(), static_cast<uint32_t>(good.size()), 47), 0);
        written w = close_and_read(t);
        EXPECT_EQ(decoder_specific_info(w.file, 0), (bytes{0x12, 0x10}));
        EXPECT_EQ(w.table.sizes, (std::vector<uint64_t>{4}));
    }
}

TEST_F(aac_test, real_adts_stream_strips_every_header) {
    NEED_MEDIA("aac.adts");
    const auto frames = load_adts("aac.adts");
    ASSERT_GT(frames.size(), 100u);
    export_task& t = open_job();
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(write_aac_frame(t, frames[i].data(), static_cast<uint32_t>(frames[i].size()),
                                  1000 + i * 1024 * 1000 / 44100),
                  0);
    }
    written w = close_and_read(t);
    ASSERT_EQ(w.table.sizes.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const size_t header = (frames[i][1] & 1) ? 7 : 9;
        ASSERT_EQ(w.table.sizes[i], frames[i].size() - header) << i;
        ASSERT_FALSE(w.file[w.table.offsets[i]] == 0xFF &&
                     (w.file[w.table.offsets[i] + 1] & 0xF0) == 0xF0)
            << "ADTS syncword left in sample " << i;
    }
}

// Once the track stands on its first frame (AAC LC, 44.1 kHz, stereo),
// every frame must be one of its stream: a frame without the ADTS sync word
// is damage, dropped; so is a lone frame whose header gives another
// format. Two frames in a row of the same other format are a change of the
// stream, which the track cannot follow.
TEST_F(aac_test, frames_that_do_not_belong_to_the_track) {
    const bytes good = adts_frame({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 6);
    const bytes no_sync = adts_frame({0xFF, 0x71, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 6);
    const bytes mono_48k = adts_frame({0xFF, 0xF1, 0x4C, 0x40, 0x02, 0x1F, 0xFC}, 6);
    const bytes mono_44k = adts_frame({0xFF, 0xF1, 0x50, 0x40, 0x02, 0x1F, 0xFC}, 6);
    const bytes crc = adts_frame({0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0, 0}, 6);
    struct row {
        const char* name;
        std::vector<bytes> frames;  // after the first, good one
        std::vector<int32_t> results;
        size_t samples;
    };
    const row rows[] = {
        {"the same format, with and without CRC", {good, crc}, {0, 0}, 3},
        {"no sync word", {no_sync, good}, {audio_frame_dropped, 0}, 2},
        {"a lone frame of another format",
         {mono_48k, good, mono_48k, good},
         {audio_frame_dropped, 0, audio_frame_dropped, 0},
         3},
        {"two other formats, one frame each",
         {mono_48k, mono_44k, good},
         {audio_frame_dropped, audio_frame_dropped, 0},
         2},
        {"the stream changes",
         {good, mono_48k, mono_48k},
         {0, audio_frame_dropped, audio_format_changed},
         2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_lists();
        export_task& t = open_job();
        ASSERT_EQ(write_aac_frame(t, good.data(), static_cast<uint32_t>(good.size()), 1000), 0);
        uint64_t pts = 1000;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            pts += 23;
            EXPECT_EQ(write_aac_frame(t, r.frames[i].data(),
                                      static_cast<uint32_t>(r.frames[i].size()), pts),
                      r.results[i])
                << i;
        }
        EXPECT_EQ(t.codec->aac_config.sample_rate, 44100u) << "the track keeps its format";
        written w = close_and_read(t);
        EXPECT_EQ(w.table.sizes.size(), r.samples);
    }
}

// Channel configuration 7 is 7.1: eight channels, while the configuration
// keeps its number.
TEST_F(aac_test, configuration_7_is_eight_channels) {
    export_task& t = open_job();
    const bytes f = adts_frame({0xFF, 0xF1, 0x51, 0xC0, 0x02, 0x1F, 0xFC}, 10);
    ASSERT_EQ(write_aac_frame(t, f.data(), static_cast<uint32_t>(f.size()), 1000), 0);
    EXPECT_EQ(t.codec->aac_config.channel_config, 7);
    EXPECT_EQ(t.codec->aac_config.channels, 8);
    written w = close_and_read(t);
    EXPECT_EQ(decoder_specific_info(w.file, 0), (bytes{0x12, 0x38}));
    // The sample entry's channelcount, after its reserved bytes, data
    // reference index and the version, revision and vendor fields.
    const boxes::box mp4a = boxes::find(w.file, "moov/trak[0]/mdia/minf/stbl/stsd/mp4a");
    ASSERT_TRUE(mp4a.found());
    EXPECT_EQ(w.file[mp4a.payload() + 16] * 256 + w.file[mp4a.payload() + 17], 8);
}

}  // namespace
