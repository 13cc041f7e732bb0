// H.264 and H.265 access units to length-prefixed samples, and the stores
// that collect their parameter sets on the way for the decoder
// configuration records.
#pragma once

#include <cstdint>
#include <vector>

constexpr int avc_max_sps = 32;
constexpr int avc_max_pps = 256;
constexpr int avc_store_bytes = 4096;
constexpr int hevc_max_units = 64;
constexpr int hevc_store_bytes = 4096;

// Stored parameter set: where its bytes lie in the owning store.
struct param_set_ref {
    uint16_t offset = 0;
    uint16_t len = 0;
    uint8_t id = 0;
};

// H.264 state: SPS and PPS by id. Plain data: `cfg = {}` resets it.
struct avc_config {
    uint8_t sps_count = 0;
    uint8_t pps_count = 0;
    uint8_t nal_length_size = 0;
    param_set_ref sps[avc_max_sps] = {};
    param_set_ref pps[avc_max_pps] = {};
    uint16_t used = 0;  // bytes of store in use
    uint8_t store[avc_store_bytes] = {};
};

// H.265 state: header fields of the HEVCDecoderConfigurationRecord and the
// stored VPS/SPS/PPS units. Plain data: `cfg = {}` resets it.
struct hevc_config {
    uint8_t configuration_version = 0;
    uint8_t general_profile_space = 0;
    uint8_t general_tier_flag = 0;
    uint8_t general_profile_idc = 0;
    uint32_t general_profile_compatibility_flags = 0;
    uint64_t general_constraint_indicator_flags = 0;  // 48 bits
    uint8_t general_level_idc = 0;
    uint16_t min_spatial_segmentation_idc = 0;
    uint8_t parallelism_type = 0;
    uint8_t chroma_format_idc = 0;
    uint8_t bit_depth_luma_minus8 = 0;
    uint8_t bit_depth_chroma_minus8 = 0;
    uint16_t avg_frame_rate = 0;
    uint8_t constant_frame_rate = 0;
    uint8_t num_temporal_layers = 0;
    uint8_t temporal_id_nested = 0;
    uint8_t length_size_minus_one = 0;
    uint8_t nal_count = 0;
    struct unit {
        uint8_t type = 0;  // NAL unit type
        uint8_t id = 0;    // parameter set id
        uint16_t offset = 0;
        uint16_t len = 0;
    } units[hevc_max_units] = {};
    uint16_t used = 0;
    uint8_t store[hevc_store_bytes] = {};
};

// A stored entry lies inside the bytes in use of its store.
bool in_store(uint16_t offset, uint16_t len, uint16_t used, int store_bytes);

struct conversion_result {
    int error = 0;     // 0 none; set when a unit did not fit or a store is full
    int key_flag = 0;  // 1 key picture, 2 other picture, 0 none
    uint32_t bytes = 0;
};

// Writes every NAL unit of the access unit into out as a 4-byte big-endian
// length and its bytes, and collects the parameter sets into cfg. A unit
// that does not fit the capacity is left out and sets the error.
conversion_result convert_annexb_h264(const uint8_t* payload, uint32_t len, avc_config& cfg,
                                      uint8_t* out, uint32_t capacity);
conversion_result convert_annexb_h265(const uint8_t* payload, uint32_t len, hevc_config& cfg,
                                      uint8_t* out, uint32_t capacity);

// Where a NAL unit's bytes lie in the payload.
struct nal_unit_span {
    uint32_t offset = 0;
    uint32_t len = 0;
};
// The same conversion without writing it, from the payload's start codes
// as scan_annexb found them (start_code_ends): the units the sample would
// hold, in order, into units (emptied first), and the same result, as if
// out had `capacity` bytes. The error is set too when units cannot grow.
conversion_result split_annexb_h264(const uint8_t* payload, uint32_t len,
                                    const std::vector<uint32_t>& start_code_ends, avc_config& cfg,
                                    uint32_t capacity, std::vector<nal_unit_span>& units);
conversion_result split_annexb_h265(const uint8_t* payload, uint32_t len,
                                    const std::vector<uint32_t>& start_code_ends, hevc_config& cfg,
                                    uint32_t capacity, std::vector<nal_unit_span>& units);
