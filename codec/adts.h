// AAC in ADTS frames: the fixed header's fields, the program config
// element of the first raw data block and the AudioSpecificConfig made
// from them (ISO/IEC 14496-3).
#pragma once

#include <cstdint>

// AAC state read from the first ADTS header. Plain data.
struct aac_config {
    uint8_t object_type = 0;
    uint8_t sampling_index = 0;
    uint8_t channel_config = 0;
    uint8_t channels = 0;
    uint32_t sample_rate = 0;
    uint8_t pce[64] = {};
    int32_t pce_len = 0;
};

// Copies a leading program_config_element of the first raw data block into
// cfg.pce / cfg.pce_len; otherwise leaves both. 0 when the element was
// copied or the block does not begin with one; -1 when it begins with one
// that cannot be read whole (it runs past the frame or past the 64 bytes
// of cfg.pce).
int read_adts_pce(const uint8_t* frame, uint32_t len, aac_config& cfg);
