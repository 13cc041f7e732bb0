// The elementary-stream splitter: access units of real and hand-made
// Annex-B streams, ADTS frames and where the ADTS split stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/bitstream_builder.h"
#include "tests/support/media.h"
#include "tools/es/elementary_stream.h"

namespace {

bytes concat(const std::vector<access_unit>& units) {
    bytes all;
    for (const auto& u : units)
        all.insert(all.end(), u.data.begin(), u.data.end());
    return all;
}

struct media_case {
    const char* file;
    es_codec codec;
    size_t units;
    size_t keys;
};

void PrintTo(const media_case& c, std::ostream* os) {
    *os << c.file;
}

class MediaStreams : public testing::TestWithParam<media_case> {};

TEST_P(MediaStreams, GivesOneAccessUnitPerFrameWithKeyFramesEveryGop) {
    const media_case& c = GetParam();
    bytes stream;
    ASSERT_TRUE(read_file_bytes(media_dir() / c.file, stream)) << c.file;
    auto units = split_access_units(stream, c.codec);
    ASSERT_EQ(units.size(), c.units);
    size_t keys = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        if (!units[i].key)
            continue;
        ++keys;
        EXPECT_EQ(i % 25, 0u) << "key frame at " << i;
    }
    EXPECT_EQ(keys, c.keys);
    // No byte is lost or duplicated: the streams begin with a start code.
    EXPECT_EQ(concat(units), stream);
}

// Test names from the file names ("h264_baseline.h264" -> h264_baseline).
std::string case_name(const testing::TestParamInfo<media_case>& info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Split, MediaStreams,
                         testing::Values(media_case{"h264_baseline.h264", es_codec::h264, 100, 4},
                                         media_case{"h264_high.h264", es_codec::h264, 100, 4},
                                         media_case{"h265.h265", es_codec::h265, 100, 4},
                                         media_case{"h264_1080p.h264", es_codec::h264, 25, 1}),
                         case_name);

TEST(SplitAccessUnits, H264ParameterSetsAndSeiOpenTheNextPicture) {
    // 3- and 4-byte start codes, junk before the first one, a picture in two
    // slices (first_mb_in_slice 0, then 1), and a second picture behind SEI.
    // clang-format off
    const bytes stream = {
        0xAA, 0xBB,                             // before the first start code
        0, 0, 0, 1, 0x09, 0xF0,                 // AUD
        0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E,     // SPS
        0, 0, 1, 0x68, 0xCE,                    // PPS
        0, 0, 1, 0x65, 0x88, 0x84,              // IDR slice, first_mb 0
        0, 0, 1, 0x65, 0x40, 0x11, 0x00, 0x00,  // IDR slice, first_mb 1, trailing zeros
        0, 0, 0, 1, 0x06, 0x05, 0x01,           // SEI
        0, 0, 1, 0x41, 0x9A, 0x02,              // P slice, first_mb 0
        0, 0, 1, 0x41, 0x9A, 0x03,              // P slice, first_mb 0: a new picture
    };
    // clang-format on
    auto units = split_access_units(stream, es_codec::h264);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_TRUE(units[0].key);
    EXPECT_FALSE(units[1].key);
    EXPECT_FALSE(units[2].key);
    EXPECT_EQ(units[0].data, bytes(stream.begin() + 2, stream.begin() + 35));
    EXPECT_EQ(units[1].data, bytes(stream.begin() + 35, stream.begin() + 48));
    EXPECT_EQ(units[2].data, bytes(stream.begin() + 48, stream.end()));
}

TEST(SplitAccessUnits, H264DelimiterAlwaysOpensAUnit) {
    const bytes stream = {
        0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A,  // AUD, P slice
        0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x1A,  // AUD, slice with first_mb_in_slice 12
    };
    auto units = split_access_units(stream, es_codec::h264);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].data, bytes(stream.begin() + 10, stream.end()));
}

TEST(SplitAccessUnits, H265SuffixSeiStaysAndIrapIsKey) {
    // clang-format off
    const bytes stream = {
        0, 0, 0, 1, 0x40, 0x01, 0x0C,  // VPS
        0, 0, 1, 0x42, 0x01, 0x01,     // SPS
        0, 0, 1, 0x44, 0x01, 0xC1,     // PPS
        0, 0, 1, 0x26, 0x01, 0xAF,     // IDR_W_RADL, first slice segment
        0, 0, 1, 0x26, 0x01, 0x2F,     // IDR_W_RADL, later segment
        0, 0, 1, 0x50, 0x01, 0x05,     // suffix SEI (40)
        0, 0, 1, 0x4E, 0x01, 0x05,     // prefix SEI (39): opens the next unit
        0, 0, 1, 0x02, 0x01, 0xD0,     // TRAIL_R, first slice segment
        0, 0, 1, 0x2A, 0x01, 0xD0,     // CRA (21), first slice segment
    };
    // clang-format on
    auto units = split_access_units(stream, es_codec::h265);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_TRUE(units[0].key);
    EXPECT_FALSE(units[1].key);
    EXPECT_TRUE(units[2].key);
    EXPECT_EQ(units[0].data, bytes(stream.begin(), stream.begin() + 37));
    EXPECT_EQ(units[1].data, bytes(stream.begin() + 37, stream.begin() + 49));
}

TEST(SplitAccessUnits, NoStartCodeGivesNothing) {
    EXPECT_TRUE(split_access_units({}, es_codec::h264).empty());
    EXPECT_TRUE(split_access_units({0, 0, 2, 0x65, 0x88}, es_codec::h265).empty());
}

TEST(SplitAdtsFrames, RealStreamSplitsWhole) {
    bytes stream;
    ASSERT_TRUE(read_file_bytes(media_dir() / "aac.adts", stream));
    auto frames = split_adts_frames(stream);
    ASSERT_GT(frames.size(), 170u);  // 4 s at 1024 samples per frame, 44100 Hz
    bytes all;
    for (const auto& f : frames) {
        EXPECT_EQ(adts_sample_rate(f), 44100);
        all.insert(all.end(), f.begin(), f.end());
    }
    EXPECT_EQ(all, stream);
}

// A stereo ADTS frame without CRC of len bytes (at least 7) in all.
bytes adts_frame(size_t len) {
    bytes f = adts_header(len, 2);
    f.resize(len, 0x21);
    return f;
}

bytes first_bytes(const bytes& b, size_t n) {
    return bytes(b.begin(), b.begin() + n);
}

TEST(SplitAdtsFrames, StopsAtBadSyncwordOrShortFrame) {
    struct row {
        const char* what;
        bytes tail;
        size_t frames;
    } rows[] = {
        {"clean end", {}, 2},
        {"bad syncword", {0xFF, 0xE1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0, 0}, 2},
        {"runs past the end", first_bytes(adts_frame(20), 12), 2},
        {"header shorter than 7", {0xFF, 0xF1, 0x50, 0x80, 0x00}, 2},
        {"header-only frame", adts_frame(7), 3},
    };
    for (const auto& r : rows) {
        bytes stream = adts_frame(10);
        bytes second = adts_frame(300);
        stream.insert(stream.end(), second.begin(), second.end());
        stream.insert(stream.end(), r.tail.begin(), r.tail.end());
        auto frames = split_adts_frames(stream);
        ASSERT_EQ(frames.size(), r.frames) << r.what;
        EXPECT_EQ(frames[1].size(), 300u) << r.what;
    }
    // A frame_length below the header length would never advance.
    bytes short_length = adts_frame(10);
    short_length[4] = 0;
    short_length[5] = 0x1F;
    EXPECT_TRUE(split_adts_frames(short_length).empty());
}

TEST(AdtsSampleRate, ByIndexAndZeroWhenUnknown) {
    bytes f = adts_frame(10);
    f[2] = static_cast<uint8_t>(0x40 | (3 << 2));
    EXPECT_EQ(adts_sample_rate(f), 48000);
    f[2] = static_cast<uint8_t>(0x40 | (13 << 2));
    EXPECT_EQ(adts_sample_rate(f), 0);
    EXPECT_EQ(adts_sample_rate({0xFF, 0xF1}), 0);
}

TEST(ReadFileBytes, FailsForMissingFile) {
    bytes out;
    EXPECT_FALSE(read_file_bytes(media_dir() / "no_such_file.bin", out));
}

}  // namespace
