// The leading fields of H.264 and H.265 parameter sets, read over their
// RBSP by the SPS size parsing and by the decoder configuration records
// alike (ITU-T H.264 7.3.2.1.1; ITU-T H.265 7.3.2.1, 7.3.2.2 and 7.3.3).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bit_reader.h"

// profile_idc values whose SPS carries chroma_format_idc, the bit depths
// and the scaling matrices.
bool h264_profile_has_chroma_info(uint32_t profile_idc);

struct h264_sps_head {
    uint32_t profile_idc = 0;
    uint32_t constraint_flags = 0;
    uint32_t level_idc = 0;
    uint32_t id = 0;
    uint32_t chroma_format_idc = 1;  // 4:2:0 when the profile does not carry it
    uint32_t separate_colour_plane_flag = 0;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
};

// From the NAL header byte to the bit depths. The reader is left at
// qpprime_y_zero_transform_bypass_flag when the profile carries the chroma
// fields, else at log2_max_frame_num_minus4.
h264_sps_head read_h264_sps_head(bit_reader& r);

struct h265_profile_tier_level {
    uint8_t profile_space = 0;
    uint8_t tier_flag = 0;
    uint8_t profile_idc = 0;
    uint32_t compatibility_flags = 0;
    uint64_t constraint_flags = 0;  // 48 bits
    uint8_t level_idc = 0;
};

// profile_tier_level with profilePresentFlag 1; the sub-layer fields are
// read past.
h265_profile_tier_level read_h265_profile_tier_level(bit_reader& r, uint32_t max_sub_layers_minus1);

struct h265_vps_head {
    uint32_t id = 0;
    uint32_t max_sub_layers_minus1 = 0;
    h265_profile_tier_level ptl;
};

// From the NAL header to the end of profile_tier_level.
h265_vps_head read_h265_vps_head(bit_reader& r);

struct h265_sps_head {
    uint32_t max_sub_layers_minus1 = 0;
    uint32_t temporal_id_nesting = 0;
    h265_profile_tier_level ptl;
    uint32_t id = 0;
    uint32_t chroma_format_idc = 0;
    uint32_t separate_colour_plane_flag = 0;
    uint32_t pic_width = 0;  // in luma samples
    uint32_t pic_height = 0;
    uint32_t conf_left = 0, conf_right = 0, conf_top = 0, conf_bottom = 0;  // 0 without a window
};

// From the NAL header to the conformance window; the reader is left at
// bit_depth_luma_minus8.
h265_sps_head read_h265_sps_head(bit_reader& r);

// The same heads read from a whole NAL unit, over the first
// unit_head_rbsp_bytes of its RBSP: enough for every field read here, the
// H.264 SPS up to its bit depths and the H.265 VPS / SPS up to theirs
// (profile_tier_level included).
constexpr size_t unit_head_rbsp_bytes = 512;

h264_sps_head read_h264_sps_head(const uint8_t* nal, size_t len);
h265_vps_head read_h265_vps_head(const uint8_t* nal, size_t len);

struct h265_sps_fields {
    h265_sps_head head;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
};

// The SPS head and the bit depths after it.
h265_sps_fields read_h265_sps_fields(const uint8_t* nal, size_t len);
// pic_parameter_set_id, the first field after the NAL header.
uint32_t read_h264_pps_id(const uint8_t* nal, size_t len);
uint32_t read_h265_pps_id(const uint8_t* nal, size_t len);
