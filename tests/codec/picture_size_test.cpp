// SPS dimension parsing: the H.264 / H.265 picture sizes from hand-made and
// real parameter sets, and what the result says of sets cut short.
#include "codec/picture_size.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/bitstream_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/media.h"
#include "tools/es/elementary_stream.h"

namespace {

// --- H.264 ------------------------------------------------------------------

struct h264_sps {
    uint32_t profile_idc = 66;
    bool chroma_fields = false;  // the profile carries chroma_format_idc and the rest
    uint32_t constraint_flags = 0xC0;
    uint32_t level_idc = 40;
    uint32_t chroma_format_idc = 1;
    uint32_t separate_colour_plane = 0;
    bool scaling_lists = false;
    uint32_t poc_type = 0;
    int32_t offset_for_non_ref_pic = -3;
    uint32_t poc_cycle = 0;
    uint32_t width_mbs_minus1 = 19;
    uint32_t height_map_units_minus1 = 14;
    uint32_t frame_mbs_only = 1;
    bool crop = false;
    uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};

// One of the profiles whose SPS carries the chroma format, bit depths and
// scaling matrices (ITU-T H.264 7.3.2.1.1).
h264_sps with_chroma_fields(h264_sps s, uint32_t profile_idc) {
    s.profile_idc = profile_idc;
    s.chroma_fields = true;
    return s;
}

// The RBSP; escape() makes the NAL unit.
bytes build_h264_sps(const h264_sps& s) {
    bit_builder b;
    b.put(0x67, 8);
    b.put(s.profile_idc, 8);
    b.put(s.constraint_flags, 8);
    b.put(s.level_idc, 8);
    b.ue(0);  // seq_parameter_set_id
    if (s.chroma_fields) {
        b.ue(s.chroma_format_idc);
        if (s.chroma_format_idc == 3)
            b.put(s.separate_colour_plane, 1);
        b.ue(2);  // bit_depth_luma_minus8
        b.ue(2);  // bit_depth_chroma_minus8
        b.put(0, 1);
        b.put(s.scaling_lists, 1);
        if (s.scaling_lists) {
            const int lists = s.chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                bool present = i != 1;  // one absent list among present ones
                b.put(present, 1);
                if (!present)
                    continue;
                int size = i < 6 ? 16 : 64;
                // A list that ends early (nextScale 0 after a few entries)
                // and full lists with varied deltas.
                if (i == 2) {
                    b.se(5);
                    b.se(-13);  // nextScale 13 - 13 = 0: the rest repeat lastScale
                    continue;
                }
                for (int j = 0; j < size; ++j)
                    b.se((j % 5) - 2 + (j == 0 ? 1 : 0));
            }
        }
    }
    b.ue(0);  // log2_max_frame_num_minus4
    b.ue(s.poc_type);
    if (s.poc_type == 0)
        b.ue(2);
    if (s.poc_type == 1) {
        b.put(0, 1);
        b.se(s.offset_for_non_ref_pic);
        b.se(7);
        b.ue(s.poc_cycle);
        for (uint32_t i = 0; i < s.poc_cycle; ++i)
            b.se(static_cast<int32_t>(i) - 1);
    }
    b.ue(1);      // max_num_ref_frames
    b.put(0, 1);  // gaps_in_frame_num_value_allowed_flag
    b.ue(s.width_mbs_minus1);
    b.ue(s.height_map_units_minus1);
    b.put(s.frame_mbs_only, 1);
    if (!s.frame_mbs_only)
        b.put(1, 1);
    b.put(1, 1);  // direct_8x8_inference_flag
    b.put(s.crop, 1);
    if (s.crop) {
        b.ue(s.crop_left);
        b.ue(s.crop_right);
        b.ue(s.crop_top);
        b.ue(s.crop_bottom);
    }
    b.put(0, 1);  // vui_parameters_present_flag
    return b.finish();
}

picture_size h264_size(const bytes& sps) {
    return parse_h264_sps(sps.data(), sps.size());
}

TEST(ParseH264Sps, PictureSizes) {
    h264_sps p1080;
    p1080.width_mbs_minus1 = 119;
    p1080.height_map_units_minus1 = 67;
    p1080.crop = true;
    p1080.crop_bottom = 4;

    h264_sps field = p1080;
    field.frame_mbs_only = 0;
    field.height_map_units_minus1 = 33;
    field.crop = false;

    // Field coding crops in units of two lines per chroma line: 1088 - 4 * 2.
    h264_sps field_cropped = field;
    field_cropped.crop = true;
    field_cropped.crop_bottom = 2;

    h264_sps high = with_chroma_fields(p1080, 100);
    high.scaling_lists = true;

    // 4:4:4 crops in luma samples and carries twelve scaling lists.
    h264_sps high444 = with_chroma_fields(p1080, 244);
    high444.chroma_format_idc = 3;
    high444.scaling_lists = true;
    high444.crop_left = 3;
    high444.crop_right = 5;
    high444.crop_bottom = 8;

    h264_sps separate_planes = high444;
    separate_planes.separate_colour_plane = 1;

    h264_sps high422 = with_chroma_fields(p1080, 122);
    high422.chroma_format_idc = 2;
    high422.crop_left = 1;
    high422.crop_bottom = 8;  // 4:2:2 halves only horizontally

    h264_sps mono_field = with_chroma_fields(field_cropped, 100);
    mono_field.chroma_format_idc = 0;
    mono_field.crop_left = 2;  // monochrome: one sample across, two lines of a field pair
    mono_field.crop_bottom = 4;

    h264_sps poc1 = p1080;
    poc1.poc_type = 1;
    poc1.poc_cycle = 5;

    h264_sps poc2 = p1080;
    poc2.poc_type = 2;

    h264_sps main_profile = p1080;  // profile 77 has no chroma fields
    main_profile.profile_idc = 77;

    struct row {
        const char* what;
        h264_sps sps;
        int32_t width, height;
    } rows[] = {
        {"1080p progressive cropped", p1080, 1920, 1080},
        {"field coding doubles map units", field, 1920, 1088},
        {"field coding cropped", field_cropped, 1920, 1080},
        {"high profile with scaling lists", high, 1920, 1080},
        {"4:4:4 with twelve scaling lists and side crop", high444, 1912, 1080},
        {"4:4:4 in separate colour planes", separate_planes, 1912, 1080},
        {"4:2:2", high422, 1918, 1080},
        {"monochrome field coding", mono_field, 1918, 1080},
        {"pic_order_cnt_type 1 with a cycle", poc1, 1920, 1080},
        {"pic_order_cnt_type 2", poc2, 1920, 1080},
        {"main profile", main_profile, 1920, 1080},
        {"default 320x240", h264_sps{}, 320, 240},
    };
    for (const auto& r : rows) {
        picture_size s = h264_size(escape(build_h264_sps(r.sps)));
        EXPECT_EQ(s.width, r.width) << r.what;
        EXPECT_EQ(s.height, r.height) << r.what;
        EXPECT_FALSE(s.truncated) << r.what;
    }
}

// Every profile that carries the chroma fields has them read: 4:4:4 with a
// left crop of 1 is 319 wide only then; the others imply 4:2:0.
TEST(ParseH264Sps, ChromaFieldsOfEveryProfileThatHasThem) {
    h264_sps base;
    base.chroma_format_idc = 3;
    base.crop = true;
    base.crop_left = 1;
    for (uint32_t profile :
         {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u, 144u}) {
        picture_size s = h264_size(escape(build_h264_sps(with_chroma_fields(base, profile))));
        EXPECT_EQ(s.width, 319) << profile;
        EXPECT_EQ(s.height, 240) << profile;
    }
    for (uint32_t profile : {66u, 77u, 88u}) {
        h264_sps plain = base;
        plain.profile_idc = profile;
        picture_size s = h264_size(escape(build_h264_sps(plain)));
        EXPECT_EQ(s.width, 318) << profile;
        EXPECT_EQ(s.height, 240) << profile;
    }
}

TEST(ParseH264Sps, EmulationPreventionBytesRemoved) {
    // A large offset_for_non_ref_pic codes as a long run of zero bits
    // before the size fields: the encoder must escape it.
    h264_sps s;
    s.poc_type = 1;
    s.offset_for_non_ref_pic = 1 << 21;
    const bytes rbsp = build_h264_sps(s);
    const bytes nal = escape(rbsp);
    ASSERT_GT(nal.size(), rbsp.size());
    picture_size size = h264_size(nal);
    EXPECT_EQ(size.width, 320);
    EXPECT_EQ(size.height, 240);
}

TEST(ParseH264Sps, DamagedAndTruncatedNeverFail) {
    // A cycle count near 2^32 must not loop over the missing codes.
    h264_sps s;
    s.poc_type = 1;
    bytes sps = build_h264_sps(s);
    bit_builder b;
    b.put(0x67, 8);
    b.put(66, 8);
    b.put(0, 16);
    b.ue(0);
    b.ue(0);
    b.ue(1);  // pic_order_cnt_type 1
    b.put(0, 1);
    b.se(0);
    b.se(0);
    b.ue(0xFFFFFFFEu);
    bytes huge_cycle = b.finish();
    picture_size hc = h264_size(huge_cycle);
    EXPECT_EQ(hc.width, 16);   // everything after the count reads as 0
    EXPECT_EQ(hc.height, 32);  // frame_mbs_only 0: two fields of one map unit
    EXPECT_TRUE(hc.truncated);

    // Cut anywhere before the end of the cropping fields, the set says so;
    // cut after them, it gives the whole set's size.
    const picture_size whole = h264_size(sps);
    ASSERT_FALSE(whole.truncated);
    bool was_truncated = true;
    for (size_t n = 0; n <= sps.size(); ++n) {
        bytes cut(sps.begin(), sps.begin() + n);  // exact size: reads past it show up in ASan
        const picture_size c = h264_size(cut);
        EXPECT_TRUE(was_truncated || !c.truncated) << n;
        if (!c.truncated) {
            EXPECT_EQ(c.width, whole.width) << n;
            EXPECT_EQ(c.height, whole.height) << n;
        }
        was_truncated = c.truncated;
    }
    EXPECT_TRUE(h264_size(bytes(sps.begin(), sps.begin() + 6)).truncated);
    EXPECT_EQ(parse_h264_sps(nullptr, 0).width, 16);
    EXPECT_TRUE(parse_h264_sps(nullptr, 0).truncated);
}

// Offsets that crop everything or more: the size is 0 or negative, and
// offsets beyond 32 bits do not wrap into a plausible size.
TEST(ParseH264Sps, CroppingPastThePicture) {
    struct row {
        const char* what;
        uint32_t left, right;
        int32_t width;
    } rows[] = {
        {"everything", 80, 80, 0},
        {"more than everything", 100, 100, -80},
        {"wrapping offsets", 0x80000000u, 0x80000000u, -1},
    };
    for (const auto& r : rows) {
        h264_sps s;
        s.crop = true;
        s.crop_left = r.left;
        s.crop_right = r.right;
        const picture_size size = h264_size(escape(build_h264_sps(s)));
        EXPECT_EQ(size.width, r.width) << r.what;
        EXPECT_EQ(size.height, 240) << r.what;
    }
}

// --- H.265 ------------------------------------------------------------------

struct h265_sps {
    uint32_t profile_space = 0;
    uint32_t max_sub_layers_minus1 = 0;
    uint32_t chroma_format_idc = 1;
    uint32_t separate_colour_plane = 0;
    uint32_t width = 1920, height = 1088;
    bool window = true;
    uint32_t left = 0, right = 0, top = 0, bottom = 4;
};

void put_ptl(bit_builder& b, uint32_t profile_space, uint32_t max_sub_layers_minus1) {
    b.put(profile_space, 2);
    b.put(0, 1);            // general_tier_flag
    b.put(1, 5);            // general_profile_idc: Main
    b.put(0x60000000, 32);  // compatibility flags
    b.put(0x900000000000ull, 48);
    b.put(93, 8);  // general_level_idc
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        b.put(i % 2 == 0, 1);  // sub_layer_profile_present_flag
        b.put(1, 1);           // sub_layer_level_present_flag
    }
    if (max_sub_layers_minus1 > 0) {
        for (uint32_t i = max_sub_layers_minus1; i < 8; ++i)
            b.put(0, 2);
    }
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (i % 2 == 0) {
            b.put(0x01, 8);
            b.put(0x60000000, 32);
            b.put(0x900000000000ull, 48);
        }
        b.put(90, 8);
    }
}

bytes build_h265_vps(uint32_t profile_space, uint32_t max_sub_layers_minus1) {
    bit_builder b;
    b.put(0x4001, 16);
    b.put(0, 4);  // vps_video_parameter_set_id
    b.put(3, 2);  // base layer flags
    b.put(0, 6);  // vps_max_layers_minus1
    b.put(max_sub_layers_minus1, 3);
    b.put(1, 1);
    b.put(0xFFFF, 16);
    put_ptl(b, profile_space, max_sub_layers_minus1);
    return escape(b.finish());
}

bytes build_h265_sps_rbsp(const h265_sps& s) {
    bit_builder b;
    b.put(0x4201, 16);
    b.put(0, 4);
    b.put(s.max_sub_layers_minus1, 3);
    b.put(1, 1);
    put_ptl(b, s.profile_space, s.max_sub_layers_minus1);
    b.ue(0);  // sps_seq_parameter_set_id
    b.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3)
        b.put(s.separate_colour_plane, 1);
    b.ue(s.width);
    b.ue(s.height);
    b.put(s.window, 1);
    if (s.window) {
        b.ue(s.left);
        b.ue(s.right);
        b.ue(s.top);
        b.ue(s.bottom);
    }
    b.ue(0);  // bit_depth_luma_minus8
    b.ue(0);  // bit_depth_chroma_minus8
    return b.finish();
}

picture_size h265_size(const bytes& vps, const bytes& sps) {
    return parse_h265_sps(vps.data(), vps.size(), sps.data(), sps.size());
}

TEST(ParseH265Sps, PictureSizes) {
    h265_sps p1080;
    h265_sps sub_layers = p1080;
    sub_layers.max_sub_layers_minus1 = 3;
    h265_sps c422 = p1080;
    c422.chroma_format_idc = 2;
    c422.left = 1;
    c422.right = 2;
    c422.bottom = 8;
    h265_sps c444 = c422;
    c444.chroma_format_idc = 3;
    h265_sps separate = c422;
    separate.chroma_format_idc = 3;
    separate.separate_colour_plane = 1;
    h265_sps mono = c422;
    mono.chroma_format_idc = 0;
    h265_sps no_window = p1080;
    no_window.window = false;
    no_window.width = 320;
    no_window.height = 240;

    struct row {
        const char* what;
        h265_sps sps;
        int32_t width, height;
    } rows[] = {
        {"4:2:0 1088 with bottom offset 4", p1080, 1920, 1080},
        {"sub-layer profile and level fields", sub_layers, 1920, 1080},
        {"4:2:2 halves only horizontally", c422, 1914, 1080},
        {"4:4:4 offsets in luma samples", c444, 1917, 1080},
        {"separate colour planes", separate, 1917, 1080},
        {"monochrome", mono, 1917, 1080},
        {"no conformance window", no_window, 320, 240},
    };
    for (const auto& r : rows) {
        log_capture log;
        bytes vps = build_h265_vps(0, r.sps.max_sub_layers_minus1);
        picture_size s = h265_size(vps, escape(build_h265_sps_rbsp(r.sps)));
        EXPECT_EQ(s.width, r.width) << r.what;
        EXPECT_EQ(s.height, r.height) << r.what;
        EXPECT_EQ(log.text, "") << r.what;
    }
}

TEST(ParseH265Sps, EmulationPreventionBytesRemoved) {
    bytes rbsp = build_h265_sps_rbsp(h265_sps{});
    bytes sps = escape(rbsp);
    // The zero constraint flags of profile_tier_level force 03 bytes in.
    ASSERT_GT(sps.size(), rbsp.size());
    picture_size s = h265_size(build_h265_vps(0, 0), sps);
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1080);
}

TEST(ParseH265Sps, ProfileSpaceMismatchLogsAndGoesOn) {
    log_capture log;
    h265_sps s;
    s.profile_space = 1;
    picture_size size = h265_size(build_h265_vps(0, 0), escape(build_h265_sps_rbsp(s)));
    EXPECT_EQ(log.text,
              "The value of general_profile_space in all the parameter sets must be identical.\n");
    EXPECT_EQ(size.width, 1920);
    EXPECT_EQ(size.height, 1080);
}

TEST(ParseH265Sps, LongAndTruncatedSetsStayInBounds) {
    log_capture log;
    bytes vps = build_h265_vps(0, 0);
    bytes sps = escape(build_h265_sps_rbsp(h265_sps{}));
    // Over the 1024-byte RBSP buffers: what fits is read.
    bytes long_sps = sps;
    long_sps.resize(5000, 0xA5);
    bytes long_vps = vps;
    long_vps.resize(3000, 0x5A);
    picture_size s = h265_size(long_vps, long_sps);
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1080);
    EXPECT_FALSE(s.truncated);
    // The set ends after bit_depth_chroma_minus8 and its trailing bits, so
    // every cut but the last two bytes ends inside the size fields.
    for (size_t n = 0; n <= sps.size(); ++n) {
        bytes cut(sps.begin(), sps.begin() + n);
        const picture_size c = h265_size(vps, cut);
        if (!c.truncated) {
            EXPECT_EQ(c.width, 1920) << n;
            EXPECT_EQ(c.height, 1080) << n;
        }
        if (n + 2 < sps.size()) {
            EXPECT_TRUE(c.truncated) << n;
        }
    }
    EXPECT_EQ(parse_h265_sps(nullptr, 0, nullptr, 0).width, 0);
    EXPECT_TRUE(parse_h265_sps(nullptr, 0, nullptr, 0).truncated);
}

// --- Real parameter sets ----------------------------------------------------

// The first NAL unit of a type in an Annex-B stream, without its start code.
bytes find_nal(const bytes& stream, bool h265, int type) {
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
            continue;
        size_t begin = i + 3;
        int t = h265 ? (stream[begin] >> 1) & 0x3F : stream[begin] & 0x1F;
        if (t != type)
            continue;
        size_t end = begin;
        while (end + 2 < stream.size() &&
               !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] <= 1))
            ++end;
        return bytes(stream.begin() + begin, stream.begin() + end);
    }
    return {};
}

TEST(ParseRealSps, MediaStreams) {
    struct row {
        const char* file;
        int32_t width, height;
    } h264_rows[] = {
        {"h264_baseline.h264", 320, 240},     {"h264_high.h264", 320, 240},
        {"h264_1080p.h264", 1920, 1080},      {"h264_aud.h264", 320, 240},
        {"h264_interlaced.h264", 1920, 1080}, {"h264_444.h264", 640, 360},
        {"h264_422_10.h264", 640, 360},
    };
    for (const auto& r : h264_rows) {
        bytes stream;
        ASSERT_TRUE(read_file_bytes(media_dir() / r.file, stream)) << r.file;
        bytes sps = find_nal(stream, false, 7);
        ASSERT_FALSE(sps.empty()) << r.file;
        picture_size s = h264_size(sps);
        EXPECT_EQ(s.width, r.width) << r.file;
        EXPECT_EQ(s.height, r.height) << r.file;
    }
    const row h265_rows[] = {
        {"h265.h265", 320, 240},
        {"h265_aud.h265", 320, 240},
        {"h265_main10.h265", 636, 358},
        {"h265_2160p.h265", 3840, 2160},
    };
    for (const auto& r : h265_rows) {
        bytes stream;
        ASSERT_TRUE(read_file_bytes(media_dir() / r.file, stream)) << r.file;
        log_capture log;
        picture_size s = h265_size(find_nal(stream, true, 32), find_nal(stream, true, 33));
        EXPECT_EQ(s.width, r.width) << r.file;
        EXPECT_EQ(s.height, r.height) << r.file;
        EXPECT_EQ(log.text, "") << r.file;
    }
}

}  // namespace
