// Leading fields of H.264 SPS and PPS and H.265 VPS / SPS / PPS.
#include "codec/param_sets.h"

// Reads the opening fields of parameter sets in stream order, so each value is right only if the
// reads before it took exactly their own bits. The overloads that take a NAL unit convert its head
// into a stack buffer, put a reader over it and pass that to the overload taking a reader; a
// caller with a reader of its own can go on parsing where the head ends. Both H.265 heads share
// one profile_tier_level reader, and the profile test decides whether an H.264 SPS holds chroma
// fields at all.
bool h264_profile_has_chroma_info(uint32_t profile_idc) {
    switch (profile_idc) {
        case 100:  // High, High 10, High 4:2:2, High 4:4:4 Predictive
        case 110:
        case 122:
        case 244:
        case 44:  // CAVLC 4:4:4 Intra
        case 83:  // the scalable, multiview, stereo, depth and MFC profiles
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
        case 144:  // the former High 4:4:4
            return true;
        default:
            return false;
    }
}

h264_sps_head read_h264_sps_head(bit_reader& r) {
    h264_sps_head s;
    read_byte(r);  // NAL header
    s.profile_idc = read_byte(r);
    s.constraint_flags = read_byte(r);
    s.level_idc = read_byte(r);
    s.id = read_ue(r);
    // For other profiles the stream goes straight on with the next field, so reading here would
    // eat its bits; the struct's defaults stand instead.
    if (h264_profile_has_chroma_info(s.profile_idc)) {
        s.chroma_format_idc = read_ue(r);
        if (s.chroma_format_idc == 3)
            s.separate_colour_plane_flag = read_bits(r, 1);
        s.bit_depth_luma_minus8 = read_ue(r);
        s.bit_depth_chroma_minus8 = read_ue(r);
    }
    return s;
}

h265_profile_tier_level read_h265_profile_tier_level(bit_reader& r,
                                                     uint32_t max_sub_layers_minus1) {
    h265_profile_tier_level p;
    p.profile_space = static_cast<uint8_t>(read_bits(r, 2));
    p.tier_flag = static_cast<uint8_t>(read_bits(r, 1));
    p.profile_idc = static_cast<uint8_t>(read_bits(r, 5));
    p.compatibility_flags = read_bits(r, 32);
    p.constraint_flags = (uint64_t{read_bits(r, 32)} << 16) | read_bits(r, 16);
    p.level_idc = static_cast<uint8_t>(read_bits(r, 8));
    // The flags of all sub-layers come before the data of the first one, so they are kept for the
    // second loop. The count must stay within eight; the VPS and SPS readers take it from 3 bits,
    // so it is at most 7.
    bool profile_present[8] = {};
    bool level_present[8] = {};
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present[i] = read_bits(r, 1) != 0;
        level_present[i] = read_bits(r, 1) != 0;
    }
    // The flag pairs are padded to eight: a count of 2 reads 4 bits above and skips 2 * (8 - 2) =
    // 12 here, 16 in all. With a count of 0 the stream has neither flags nor padding.
    if (max_sub_layers_minus1 > 0)
        skip_bits(r, 2 * (8 - max_sub_layers_minus1));  // reserved_zero_2bits
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        // 88 bits are the profile fields read above for the general layer, 2 + 1 + 5 + 32 + 48;
        // the level is the separate 8 bits.
        if (profile_present[i])
            skip_bits(r, 88);
        if (level_present[i])
            skip_bits(r, 8);
    }
    return p;
}

h265_vps_head read_h265_vps_head(bit_reader& r) {
    h265_vps_head v;
    skip_bits(r, 16);  // NAL header
    v.id = read_bits(r, 4);
    skip_bits(r, 1 + 1 + 6);  // base layer flags, vps_max_layers_minus1
    v.max_sub_layers_minus1 = read_bits(r, 3);
    skip_bits(r, 1 + 16);  // vps_temporal_id_nesting_flag, vps_reserved_0xffff_16bits
    v.ptl = read_h265_profile_tier_level(r, v.max_sub_layers_minus1);
    return v;
}

h265_sps_head read_h265_sps_head(bit_reader& r) {
    h265_sps_head s;
    skip_bits(r, 16 + 4);  // NAL header, sps_video_parameter_set_id
    s.max_sub_layers_minus1 = read_bits(r, 3);
    s.temporal_id_nesting = read_bits(r, 1);
    s.ptl = read_h265_profile_tier_level(r, s.max_sub_layers_minus1);
    // The id follows profile_tier_level, so a wrong sub-layer count would shift it and everything
    // after it.
    s.id = read_ue(r);
    s.chroma_format_idc = read_ue(r);
    if (s.chroma_format_idc == 3)
        s.separate_colour_plane_flag = read_bits(r, 1);
    s.pic_width = read_ue(r);
    s.pic_height = read_ue(r);
    if (read_bits(r, 1)) {  // conformance_window_flag
        // Kept as coded, in chroma units; parse_h265_sps scales them to luma samples.
        s.conf_left = read_ue(r);
        s.conf_right = read_ue(r);
        s.conf_top = read_ue(r);
        s.conf_bottom = read_ue(r);
    }
    return s;
}

namespace {

// Reads over the head of a unit's RBSP, converted into buf.
bit_reader unit_head_reader(const uint8_t* nal, size_t len, uint8_t (&buf)[unit_head_rbsp_bytes]) {
    // Taking buf as a reference to an array makes sizeof give its full size, not that of a
    // pointer. The length nal_to_rbsp returns bounds the reader.
    return make_bit_reader(buf, nal_to_rbsp(nal, len, buf, sizeof buf));
}

}  // namespace

h264_sps_head read_h264_sps_head(const uint8_t* nal, size_t len) {
    uint8_t rbsp[unit_head_rbsp_bytes];
    bit_reader r = unit_head_reader(nal, len, rbsp);
    return read_h264_sps_head(r);
}

h265_vps_head read_h265_vps_head(const uint8_t* nal, size_t len) {
    uint8_t rbsp[unit_head_rbsp_bytes];
    bit_reader r = unit_head_reader(nal, len, rbsp);
    return read_h265_vps_head(r);
}

h265_sps_fields read_h265_sps_fields(const uint8_t* nal, size_t len) {
    uint8_t rbsp[unit_head_rbsp_bytes];
    bit_reader r = unit_head_reader(nal, len, rbsp);
    h265_sps_fields s;
    s.head = read_h265_sps_head(r);
    // Must come straight after the head, which leaves the reader at this field.
    s.bit_depth_luma_minus8 = read_ue(r);
    s.bit_depth_chroma_minus8 = read_ue(r);
    return s;
}

uint32_t read_h264_pps_id(const uint8_t* nal, size_t len) {
    uint8_t rbsp[unit_head_rbsp_bytes];
    bit_reader r = unit_head_reader(nal, len, rbsp);
    skip_bits(r, 8);  // NAL header
    return read_ue(r);
}

uint32_t read_h265_pps_id(const uint8_t* nal, size_t len) {
    uint8_t rbsp[unit_head_rbsp_bytes];
    bit_reader r = unit_head_reader(nal, len, rbsp);
    // The H.265 header is two bytes where the H.264 one is a single byte; the id is coded alike in
    // both.
    skip_bits(r, 16);  // NAL header
    return read_ue(r);
}
