// Picture size from H.264 and H.265 sequence parameter sets. Never fails:
// bits past the end read as zeros, and the result says when the set ended
// before its size fields did.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bit_reader.h"

struct picture_size {
    int32_t width = 0;  // in luma samples after cropping; -1 when beyond 32 bits
    int32_t height = 0;
    bool truncated = false;  // the parameter set ended before its cropping fields
};

picture_size parse_h264_sps(const uint8_t* sps, size_t len);
picture_size parse_h265_sps(const uint8_t* vps, size_t vps_len, const uint8_t* sps, size_t sps_len);
