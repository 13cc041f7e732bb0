// H.264 and H.265 NAL unit types by name, the header bits that hold them
// and the kinds of unit the readers tell apart.
#pragma once

#include <cstdint>

// --- H.264: nal_unit_type is the low five bits of the header byte --------

constexpr uint8_t h264_nal_type(uint8_t header) {
    return static_cast<uint8_t>(header & 0x1F);
}

// Slices: of a non-IDR picture (1), its data partitions A to C (2 to 4)
// and of an IDR picture (5).
constexpr uint8_t h264_nal_slice = 1;
constexpr uint8_t h264_nal_idr_slice = 5;

constexpr bool h264_is_slice(uint8_t type) {
    return type >= h264_nal_slice && type <= h264_nal_idr_slice;
}

constexpr uint8_t h264_nal_sei = 6;
constexpr uint8_t h264_nal_sps = 7;
constexpr uint8_t h264_nal_pps = 8;
constexpr uint8_t h264_nal_access_unit_delimiter = 9;

// 13 to 18 stand before a picture's first slice too: SPS extension,
// prefix unit, subset SPS, depth parameter set and two reserved types.
constexpr bool h264_is_sps_extension_or_reserved(uint8_t type) {
    return type >= 13 && type <= 18;
}

// --- H.265: nal_unit_type is the six bits after the forbidden bit -------

constexpr uint8_t h265_nal_type(uint8_t first_header_byte) {
    return static_cast<uint8_t>((first_header_byte >> 1) & 0x3F);
}

// Slice segments of pictures are types 0 to 31, the reserved ones
// included; 16 to 23 are intra random access points (BLA, IDR, CRA and
// the reserved IRAP types).
constexpr bool h265_is_picture(uint8_t type) {
    return type <= 31;
}

constexpr bool h265_is_irap(uint8_t type) {
    return type >= 16 && type <= 23;
}

// Leading pictures follow their IRAP picture in decoding order but come
// before it in output: decodable ones (RADL, 6 and 7) and skipped ones
// (RASL, 8 and 9), which reference pictures before the IRAP.
constexpr bool h265_is_radl(uint8_t type) {
    return type == 6 || type == 7;
}

constexpr bool h265_is_rasl(uint8_t type) {
    return type == 8 || type == 9;
}

// A clean random access picture: its RASL pictures are decoded only when
// the pictures before it were.
constexpr uint8_t h265_nal_cra = 21;

constexpr uint8_t h265_nal_vps = 32;
constexpr uint8_t h265_nal_sps = 33;
constexpr uint8_t h265_nal_pps = 34;
constexpr uint8_t h265_nal_access_unit_delimiter = 35;
constexpr uint8_t h265_nal_prefix_sei = 39;

constexpr bool h265_is_parameter_set(uint8_t type) {
    return type >= h265_nal_vps && type <= h265_nal_pps;
}

// 41 to 44 (reserved) and 48 to 55 (unspecified) stand before a
// picture's first slice, like the prefix SEI.
constexpr bool h265_is_reserved_or_unspecified_prefix(uint8_t type) {
    return (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
}
