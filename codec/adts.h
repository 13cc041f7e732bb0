// AAC in ADTS frames: the header's fields, the program config
// element of the first raw data block and the AudioSpecificConfig made
// from them (ISO/IEC 14496-3).
#pragma once

#include <cstdint>

// The header of an ADTS frame, as far as its readers need it.
struct adts_frame_header {
    uint32_t len = 7;         // adts_header_len
    bool syncword = false;    // the first twelve bits are all ones
    uint8_t object_type = 0;  // profile + 1
    uint8_t sampling_index = 0;
    uint8_t channel_config = 0;
    uint32_t frame_length = 0;  // the whole frame, its header included
};

// 7 bytes, or 9 when protection_absent is 0 and a CRC follows; 7 when
// fewer than 2 bytes are there to say.
uint32_t adts_header_len(const uint8_t* frame, uint32_t len);
// The fields of the header at frame; false (h left alone) when fewer than
// 7 bytes are there.
bool read_adts_header(const uint8_t* frame, uint32_t len, adts_frame_header& h);
// Hz by sampling_frequency_index; 0 for the indexes that name none.
uint32_t adts_sampling_frequency(uint8_t sampling_index);
// The channels a channel configuration stands for: 1 to 6 as numbered, 8
// for configuration 7 (7.1); 0 for configuration 0 (a program config
// element describes them).
uint8_t adts_channel_count(uint8_t channel_config);

// What an AudioSpecificConfig made from a header says of the stream: a
// frame whose header says otherwise does not belong to the track.
struct adts_stream_format {
    uint8_t object_type = 0;
    uint8_t sampling_index = 0;
    uint8_t channel_config = 0;
    bool operator==(const adts_stream_format&) const = default;
};
adts_stream_format stream_format_of(const adts_frame_header& h);

constexpr int aac_pce_unreadable = -1;
constexpr int aac_pce_missing = -2;
constexpr int aac_header_short = -3;

// AAC state read from the first ADTS header. Plain data.
struct aac_config {
    uint8_t object_type = 0;
    uint8_t sampling_index = 0;
    uint8_t channel_config = 0;
    uint8_t channels = 0;  // adts_channel_count(channel_config)
    uint32_t sample_rate = 0;
    uint8_t pce[64] = {};
    int32_t pce_len = 0;
};

// cfg (reset first) from the first frame's header and, when the channels
// are described by one, its program_config_element. 0; aac_pce_unreadable
// when that element cannot be read whole, aac_pce_missing when channel
// configuration 0 comes without one: no AudioSpecificConfig that readers
// accept describes such a stream (channel configuration 0 and no element
// makes them refuse the whole file); aac_header_short under 7 bytes.
int read_aac_config(const uint8_t* frame, uint32_t len, aac_config& cfg);

constexpr uint32_t audio_specific_config_capacity = 2 + sizeof(aac_config::pce);

// The AudioSpecificConfig into out (audio_specific_config_capacity bytes):
// object type, sampling index, channel field, with the
// program_config_element appended when the channels are described by one.
// Its length.
uint32_t write_audio_specific_config(const aac_config& cfg, uint8_t* out);

adts_stream_format stream_format_of(const aac_config& cfg);

// Copies a leading program_config_element of the first raw data block into
// cfg.pce / cfg.pce_len; otherwise leaves both. 0 when the element was
// copied or the block does not begin with one; -1 when it begins with one
// that cannot be read whole (it runs past the frame or past the 64 bytes
// of cfg.pce).
int read_adts_pce(const uint8_t* frame, uint32_t len, aac_config& cfg);
