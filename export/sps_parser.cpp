// Picture size from H.264 and H.265 sequence parameter sets, read with a
// bit reader that never fails: bits past the end read as zeros.
#include "export/sps_parser.h"

#include "common/log.h"

namespace {

// Reads a parameter set field by field in stream order to reach the coded picture size, then takes
// the cropping off. Fields of no interest must still be consumed, because many have variable
// length and each position depends on what came before. H.265 sets first go through nal_to_rbsp
// into a stack buffer of this size, and what lies beyond it is cut off. The VPS serves only for a
// comparison that is logged on a mismatch.
constexpr size_t h265_rbsp_bytes = 1024;

// Takes the highest unread bit first: bits_left is 8 at a fresh byte, so after the decrement the
// shift is 7. Between calls it stays in 1 to 8, past the end too.
uint32_t read_bit(bit_reader& r) {
    --r.bits_left;
    uint32_t bit = r.cursor < r.end ? (*r.cursor >> r.bits_left) & 1u : 0u;
    if (r.bits_left == 0) {
        // The cursor stops at the end instead of walking past it (pointer
        // arithmetic beyond one past the end is undefined); bits read as 0
        // there either way.
        if (r.cursor < r.end)
            ++r.cursor;
        r.bits_left = 8;
    }
    return bit;
}

// Goes bit by bit rather than through read_bits, which stops at 32; the H.265 profile fields need
// 94 in one call.
void skip_bits(bit_reader& r, int n) {
    for (int i = 0; i < n; ++i)
        read_bit(r);
}

// scaling_list (ITU-T H.264 7.3.2.1.1.1): only read to keep the position.
void skip_scaling_list(bit_reader& r, int size) {
    int32_t last_scale = 8;
    int32_t next_scale = 8;
    for (int j = 0; j < size; ++j) {
        // Once next_scale is 0 the rest of the list has no codes in the stream, so the loop runs
        // on without reading.
        if (next_scale != 0) {
            int32_t delta_scale = read_se(r);
            // A last_scale of 8 and a delta of -8 give 256 % 256 = 0, which ends the codes. The
            // sum is 64 bits wide because a damaged delta can lie near the int32_t limits.
            next_scale =
                static_cast<int32_t>((static_cast<int64_t>(last_scale) + delta_scale + 256) % 256);
        }
        if (next_scale != 0)
            last_scale = next_scale;
    }
}

bool high_profile(uint32_t profile_idc) {
    return profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144;
}

// The chroma format, bit depths and scaling matrices of the high profiles.
void skip_h264_high_fields(bit_reader& r) {
    uint32_t chroma_format_idc = read_ue(r);
    if (chroma_format_idc == 3)
        skip_bits(r, 1);  // separate_colour_plane_flag
    read_ue(r);           // bit_depth_luma_minus8
    read_ue(r);           // bit_depth_chroma_minus8
    skip_bits(r, 1);      // qpprime_y_zero_transform_bypass_flag
    if (read_bits(r, 1) == 0)
        return;  // seq_scaling_matrix_present_flag
    for (int i = 0; i < 8; ++i) {
        if (read_bits(r, 1))
            skip_scaling_list(r, i < 6 ? 16 : 64);
    }
}

// Type 2 has no fields of its own, so nothing more is read for it.
void skip_pic_order_cnt(bit_reader& r) {
    uint32_t type = read_ue(r);
    if (type == 0) {
        read_ue(r);  // log2_max_pic_order_cnt_lsb_minus4
    } else if (type == 1) {
        skip_bits(r, 1);  // delta_pic_order_always_zero_flag
        read_se(r);       // offset_for_non_ref_pic
        read_se(r);       // offset_for_top_to_bottom_field
        uint32_t cycle = read_ue(r);
        // A damaged count can be near 2^32; past the end every code is 0,
        // so stopping there gives the same position for what follows.
        for (uint32_t i = 0; i < cycle && !bit_reader_exhausted(r); ++i)
            read_se(r);
    }
}

// Offsets in crop units, not pixels; the callers scale them. They stay 0 when the stream has no
// cropping.
struct crop {
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
};

crop read_crop(bit_reader& r) {
    crop c;
    if (read_bits(r, 1)) {
        c.left = read_ue(r);
        c.right = read_ue(r);
        c.top = read_ue(r);
        c.bottom = read_ue(r);
    }
    return c;
}

// profile_tier_level (ITU-T H.265 7.3.3) after general_profile_space.
void skip_h265_ptl_rest(bit_reader& r, uint32_t max_sub_layers_minus1) {
    // These are 94 bits; the caller has already read the two bits of general_profile_space.
    skip_bits(r, 1 + 5 + 32 + 48 + 8);  // tier, profile_idc, flags, level_idc
    bool profile_present[8] = {};
    bool level_present[8] = {};
    // The count comes from a 3-bit field, so it is at most 7 and the arrays of 8 hold it.
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present[i] = read_bits(r, 1) != 0;
        level_present[i] = read_bits(r, 1) != 0;
    }
    if (max_sub_layers_minus1 > 0) {
        // The flag pairs are padded to eight: with 2 sub-layers, 6 more pairs are skipped, 16 bits
        // in all.
        for (uint32_t i = max_sub_layers_minus1; i < 8; ++i)
            skip_bits(r, 2);
    }
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present[i])
            skip_bits(r, 88);
        if (level_present[i])
            skip_bits(r, 8);
    }
}

// Passes the 2-byte NAL header and the fixed-length fields up to general_profile_space. A null vps
// leaves the reader empty, and the result is 0.
uint32_t vps_profile_space(const uint8_t* vps, size_t len) {
    uint8_t rbsp[h265_rbsp_bytes];
    bit_reader r = make_bit_reader(rbsp, nal_to_rbsp(vps, len, rbsp, sizeof(rbsp)));
    skip_bits(r, 16 + 12);
    read_bits(r, 3);  // vps_max_sub_layers_minus1
    skip_bits(r, 17);
    return read_bits(r, 2);
}

}  // namespace

bit_reader make_bit_reader(const uint8_t* data, size_t len) {
    bit_reader r;
    r.start = data;
    r.cursor = data;
    // Null data gives a reader that is at its end from the start, whatever len says.
    r.end = data ? data + len : data;
    r.bits_left = 8;
    return r;
}

// n of 0 returns 0 and moves nothing, which read_ue relies on for the one-bit code; above 32 only
// 32 bits are read.
uint32_t read_bits(bit_reader& r, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n && i < 32; ++i)
        v = (v << 1) | read_bit(r);
    return v;
}

uint32_t read_byte(bit_reader& r) {
    // On a byte boundary the byte is taken whole; otherwise, or at the end, read_bits assembles
    // it.
    if (r.bits_left == 8 && r.cursor < r.end)
        return *r.cursor++;
    return read_bits(r, 8);
}

// Exp-Golomb code: 00101 has 2 leading zeros, so the value is 4 - 1 plus the next two bits, 01,
// which makes 4.
uint32_t read_ue(bit_reader& r) {
    int zeros = 0;
    while (read_bit(r) == 0) {
        // Bounds the loop on damaged data and at the end of the input, where zeros would go on
        // coming.
        if (zeros >= 32 || bit_reader_exhausted(r))
            break;
        ++zeros;
    }
    // Needs 64 bits, since zeros can reach 32.
    uint64_t value = (uint64_t{1} << zeros) - 1 + read_bits(r, zeros);
    return static_cast<uint32_t>(value);
}

int32_t read_se(bit_reader& r) {
    int64_t k = read_ue(r);
    // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
    int64_t v = (k & 1) ? (k + 1) / 2 : -(k / 2);
    return static_cast<int32_t>(v);
}

bool bit_reader_exhausted(const bit_reader& r) {
    return r.cursor >= r.end;
}

// Turns each 00 00 03 into 00 00 and scans on after the 03. Output that does not fit is dropped
// without an error, so a full buffer may mean a shortened unit.
size_t nal_to_rbsp(const uint8_t* nal, size_t len, uint8_t* out, size_t out_len) {
    if (nal == nullptr || out == nullptr)
        return 0;
    size_t written = 0;
    auto put = [&](uint8_t b) {
        if (written < out_len)
            out[written++] = b;
    };
    size_t i = 0;
    // The first two bytes are copied unscanned, so they never count as part of a 00 00 03
    // sequence.
    for (; i < len && i < 2; ++i)
        put(nal[i]);
    while (len - i >= 3 && written < out_len) {
        if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
            put(0);
            put(0);
            i += 3;
        } else {
            put(nal[i]);
            ++i;
        }
    }
    // The last one or two bytes are too few for the pattern and are copied as they are.
    for (; i < len && written < out_len; ++i)
        put(nal[i]);
    return written;
}

// Expects sps to begin at the NAL header byte, with no start code before it.
picture_size parse_h264_sps(const uint8_t* sps, size_t len) {
    bit_reader r = make_bit_reader(sps, len);
    read_byte(r);  // NAL header
    uint32_t profile_idc = read_byte(r);
    read_byte(r);  // constraint flags
    read_byte(r);  // level_idc
    read_ue(r);    // seq_parameter_set_id
    if (high_profile(profile_idc))
        skip_h264_high_fields(r);
    read_ue(r);  // log2_max_frame_num_minus4
    skip_pic_order_cnt(r);
    read_ue(r);       // max_num_ref_frames
    skip_bits(r, 1);  // gaps_in_frame_num_value_allowed_flag
    uint32_t width_mbs_minus1 = read_ue(r);
    uint32_t height_map_units_minus1 = read_ue(r);
    uint32_t frame_mbs_only = read_bits(r, 1);
    if (frame_mbs_only == 0)
        skip_bits(r, 1);  // mb_adaptive_frame_field_flag
    skip_bits(r, 1);      // direct_8x8_inference_flag
    crop c = read_crop(r);
    // Unsigned arithmetic wraps like the 32-bit signed result callers expect.
    uint32_t width = (width_mbs_minus1 + 1) * 16 - 2 * (c.left + c.right);
    // For 1080 lines with frame_mbs_only 1: 67 + 1 units of 16 give 1088, and a bottom crop of 4
    // takes off 8.
    uint32_t height =
        (2 - frame_mbs_only) * (height_map_units_minus1 + 1) * 16 - 2 * (c.top + c.bottom);
    // Short input is not reported: with len 0 every field reads 0 and the size comes out as 16 by
    // 32.
    return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

picture_size parse_h265_sps(const uint8_t* vps, size_t vps_len, const uint8_t* sps,
                            size_t sps_len) {
    uint32_t vps_space = vps_profile_space(vps, vps_len);
    uint8_t rbsp[h265_rbsp_bytes];
    bit_reader r = make_bit_reader(rbsp, nal_to_rbsp(sps, sps_len, rbsp, sizeof(rbsp)));
    skip_bits(r, 16);
    read_bits(r, 4);  // sps_video_parameter_set_id
    uint32_t max_sub_layers_minus1 = read_bits(r, 3);
    skip_bits(r, 1);  // sps_temporal_id_nesting_flag
    uint32_t sps_space = read_bits(r, 2);
    // A mismatch is only logged; the size still comes from the SPS.
    if (sps_space != vps_space)
        log_write(
            "The value of general_profile_space in all the parameter sets must be identical.\n");
    skip_h265_ptl_rest(r, max_sub_layers_minus1);
    read_ue(r);  // sps_seq_parameter_set_id
    uint32_t chroma_format_idc = read_ue(r);
    uint32_t separate_colour_plane = chroma_format_idc == 3 ? read_bits(r, 1) : 0;
    uint32_t pic_width = read_ue(r);
    uint32_t pic_height = read_ue(r);
    crop c = read_crop(r);
    bool subsampled = separate_colour_plane == 0;
    // Crop offsets count chroma samples: 4:2:0 halves both directions, 4:2:2 only the width. With
    // chroma_format_idc 1, a height of 1088 and a bottom crop of 4 give 1080.
    uint32_t unit_x = subsampled && (chroma_format_idc == 1 || chroma_format_idc == 2) ? 2 : 1;
    uint32_t unit_y = subsampled && chroma_format_idc == 1 ? 2 : 1;
    uint32_t width = pic_width - unit_x * (c.left + c.right);
    uint32_t height = pic_height - unit_y * (c.top + c.bottom);
    return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}
