// H.264 and H.265 NAL unit types by name, and the header bits that hold
// them.
#pragma once

#include <cstdint>

// H.264 nal_unit_type, the low five bits of the unit's header byte.
constexpr uint8_t h264_nal_slice = 1;              // a slice of a non-IDR picture
constexpr uint8_t h264_nal_slice_partition_c = 4;  // data partitions A to C are 2 to 4
constexpr uint8_t h264_nal_idr_slice = 5;
constexpr uint8_t h264_nal_sei = 6;
constexpr uint8_t h264_nal_sps = 7;
constexpr uint8_t h264_nal_pps = 8;
constexpr uint8_t h264_nal_access_unit_delimiter = 9;
// 13 to 18 stand before a picture's first slice: SPS extension, prefix
// unit, subset SPS, depth parameter set and two reserved types.
constexpr uint8_t h264_nal_sps_extension = 13;
constexpr uint8_t h264_nal_reserved_18 = 18;

constexpr uint8_t h264_nal_type(uint8_t header) {
    return static_cast<uint8_t>(header & 0x1F);
}

// A slice of any picture: IDR, non-IDR or a data partition.
constexpr bool h264_is_slice(uint8_t type) {
    return type >= h264_nal_slice && type <= h264_nal_idr_slice;
}

// H.265 nal_unit_type, the six bits after the forbidden bit of the
// unit's first header byte.
constexpr uint8_t h265_nal_bla_w_lp = 16;          // the first IRAP type
constexpr uint8_t h265_nal_reserved_irap_23 = 23;  // the last IRAP type
constexpr uint8_t h265_nal_reserved_vcl_31 = 31;   // the last picture type
constexpr uint8_t h265_nal_vps = 32;
constexpr uint8_t h265_nal_sps = 33;
constexpr uint8_t h265_nal_pps = 34;
constexpr uint8_t h265_nal_access_unit_delimiter = 35;
constexpr uint8_t h265_nal_prefix_sei = 39;
// 41 to 44 (reserved) and 48 to 55 (unspecified) stand before a picture's
// first slice, like the prefix SEI.
constexpr uint8_t h265_nal_reserved_41 = 41;
constexpr uint8_t h265_nal_reserved_44 = 44;
constexpr uint8_t h265_nal_unspecified_48 = 48;
constexpr uint8_t h265_nal_unspecified_55 = 55;

constexpr uint8_t h265_nal_type(uint8_t first_header_byte) {
    return static_cast<uint8_t>((first_header_byte >> 1) & 0x3F);
}

// A slice segment of a picture, types 0 to 31, the reserved ones included.
constexpr bool h265_is_picture(uint8_t type) {
    return type <= h265_nal_reserved_vcl_31;
}

// An intra random access point picture: BLA, IDR, CRA and the reserved
// IRAP types.
constexpr bool h265_is_irap(uint8_t type) {
    return type >= h265_nal_bla_w_lp && type <= h265_nal_reserved_irap_23;
}

// VPS, SPS or PPS.
constexpr bool h265_is_parameter_set(uint8_t type) {
    return type >= h265_nal_vps && type <= h265_nal_pps;
}
