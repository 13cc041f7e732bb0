// The AVC and HEVC decoder configuration records (avcC, hvcC payloads)
// from the parameter sets a store collected (ISO/IEC 14496-15).
#pragma once

#include <cstdint>

#include "codec/param_set_store.h"

constexpr int config_record_capacity = 10240;

// Length of the AVCDecoderConfigurationRecord, or -1.
int write_avc_record(const avc_config& cfg, uint8_t* out, uint32_t capacity);
// Length of the HEVCDecoderConfigurationRecord, or 0 when it does not fit.
// Fills the header fields of cfg from the stored VPS and SPS. Every array
// is marked complete: hvc1 requires every VPS, SPS and PPS in hvcC.
int write_hevc_record(hevc_config& cfg, uint8_t* out, uint32_t capacity);
