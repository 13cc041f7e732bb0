// The ADTS header, the program config element copied out of the first
// raw data block, and the AudioSpecificConfig.
#include "codec/adts.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec/bit_reader.h"

namespace {

// Sampling frequencies by sampling_frequency_index.
constexpr uint32_t sampling_frequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                               24000, 22050, 16000, 12000, 11025, 8000,
                                               7350,  0,     0,     0};

// Writes bits most significant first into a fixed buffer.
struct bit_writer {
    uint8_t* out;
    // In bytes, unlike pos.
    size_t cap;
    size_t pos = 0;  // in bits
    bool overflow = false;

    // Appends the low n bits of v: put(5, 3) on an empty buffer leaves 101 in the top bits, making
    // the byte 0xA0.
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            size_t byte = pos >> 3;
            if (byte >= cap) {
                // The flag stays set and pos stays at the end, so callers can write on and check
                // once when done.
                overflow = true;
                return;
            }
            // Clearing each byte as its first bit arrives lets the buffer start uninitialised, as
            // the one in read_adts_pce does.
            if ((pos & 7) == 0)
                out[byte] = 0;
            out[byte] = static_cast<uint8_t>(out[byte] | (((v >> i) & 1u) << (7 - (pos & 7))));
            ++pos;
        }
    }
    // Pads with zero bits to the next byte: at pos 13 it adds 3, on a byte boundary none.
    void align() {
        if (pos & 7)
            put(0, static_cast<int>(8 - (pos & 7)));
    }
};

// Copies n bits from the reader to the writer.
void copy_bits(bit_reader& in, bit_writer& out, int n) {
    out.put(read_bits(in, n), n);
}

// program_config_element (ISO/IEC 14496-3 Table 4.2). Its byte_alignment
// counts from the start of the element that holds it: the raw data block
// (where the reader starts) when read, the AudioSpecificConfig (where it
// begins on a byte) when written, so the fields are copied one by one and
// the padding recomputed. Returns false when the element runs past the
// frame or out of room.
bool copy_pce(bit_reader& in, bit_writer& out) {
    copy_bits(in, out, 4);  // element_instance_tag
    copy_bits(in, out, 2);  // object_type
    copy_bits(in, out, 4);  // sampling_frequency_index
    // The counts are kept as well as copied, because they set how many entries the loops below
    // must copy.
    uint32_t front = read_bits(in, 4);
    uint32_t side = read_bits(in, 4);
    uint32_t back = read_bits(in, 4);
    uint32_t lfe = read_bits(in, 2);
    uint32_t assoc = read_bits(in, 3);
    uint32_t cc = read_bits(in, 4);
    out.put(front, 4);
    out.put(side, 4);
    out.put(back, 4);
    out.put(lfe, 2);
    out.put(assoc, 3);
    out.put(cc, 4);
    for (int mixdown = 0; mixdown < 2; ++mixdown) {  // mono, stereo
        uint32_t present = read_bits(in, 1);
        out.put(present, 1);
        if (present)
            copy_bits(in, out, 4);
    }
    uint32_t matrix_present = read_bits(in, 1);
    out.put(matrix_present, 1);
    if (matrix_present)
        copy_bits(in, out, 3);  // matrix_mixdown_idx, pseudo_surround_enable
    // Front, side and back entries are 5 bits, a pair flag and a 4-bit tag; LFE and associated
    // data entries are the tag alone.
    for (uint32_t i = 0; i < front + side + back; ++i)
        copy_bits(in, out, 5);
    for (uint32_t i = 0; i < lfe + assoc; ++i)
        copy_bits(in, out, 4);
    for (uint32_t i = 0; i < cc; ++i)
        copy_bits(in, out, 5);
    // The reader also counts the 3 id bits taken before this call, so the two paddings differ.
    // With one front element and nothing optional, 39 bits are written and padded by 1 to 40,
    // while the reader stands at 42 and skips 6 to 48.
    const uint64_t rel = bit_position(in);
    if (rel & 7)
        skip_bits(in, static_cast<uint32_t>(8 - (rel & 7)));
    out.align();
    // The count can reach 255, more than the 64-byte buffer of read_adts_pce holds; a comment too
    // long for it sets overflow and fails the copy.
    uint32_t comment_bytes = read_bits(in, 8);
    out.put(comment_bytes, 8);
    for (uint32_t i = 0; i < comment_bytes; ++i)
        copy_bits(in, out, 8);
    return !out.overflow && !in.overrun;
}

}  // namespace

uint32_t adts_header_len(const uint8_t* frame, uint32_t len) {
    if (frame == nullptr || len < 2)
        return 7;
    return (frame[1] & 0x01) ? 7 : 9;
}

bool read_adts_header(const uint8_t* frame, uint32_t len, adts_frame_header& h) {
    if (frame == nullptr || len < 7)
        return false;
    // The length check comes first so that h is untouched on failure. A missing syncword is only
    // recorded in h and does not make the result false.
    h.len = adts_header_len(frame, len);
    h.syncword = frame[0] == 0xFF && (frame[1] & 0xF0) == 0xF0;
    // The 2-bit profile is one less than the object type: 1 gives 2, AAC LC.
    h.object_type = static_cast<uint8_t>((frame[2] >> 6) + 1);
    h.sampling_index = static_cast<uint8_t>((frame[2] >> 2) & 0x0F);
    // The 3-bit field straddles two bytes: its top bit ends byte 2, the other two begin byte 3.
    h.channel_config = static_cast<uint8_t>(((frame[2] & 0x01) << 2) | (frame[3] >> 6));
    // 13 bits over three bytes, 2 + 8 + 3: bytes 80 2E 7F give 0 + 368 + 3 = 371.
    h.frame_length = (static_cast<uint32_t>(frame[3] & 0x03) << 11) |
                     (static_cast<uint32_t>(frame[4]) << 3) | (frame[5] >> 5);
    return true;
}

uint32_t adts_sampling_frequency(uint8_t sampling_index) {
    return sampling_index < 16 ? sampling_frequencies[sampling_index] : 0;
}

uint8_t adts_channel_count(uint8_t channel_config) {
    return channel_config == 7 ? 8 : channel_config;
}

// This and the overload for aac_config yield the same type, so a frame's header can be compared
// with the track's configuration by ==.
adts_stream_format stream_format_of(const adts_frame_header& h) {
    return {h.object_type, h.sampling_index, h.channel_config};
}

adts_stream_format stream_format_of(const aac_config& cfg) {
    return {cfg.object_type, cfg.sampling_index, cfg.channel_config};
}

int read_aac_config(const uint8_t* frame, uint32_t len, aac_config& cfg) {
    cfg = {};
    adts_frame_header h;
    if (!read_adts_header(frame, len, h))
        return aac_header_short;
    cfg.object_type = h.object_type;
    cfg.sampling_index = h.sampling_index;
    cfg.channel_config = h.channel_config;
    cfg.channels = adts_channel_count(cfg.channel_config);
    cfg.sample_rate = adts_sampling_frequency(cfg.sampling_index);
    // Here pce_len is still 0 from the reset, so write_audio_specific_config produces the two-byte
    // form.
    if (cfg.channel_config != 0)
        return 0;
    if (read_adts_pce(frame, len, cfg) != 0)
        return aac_pce_unreadable;
    // read_adts_pce also returns 0 when the block begins with another element; only pce_len, zero
    // since the reset, tells the two apart.
    return cfg.pce_len > 0 ? 0 : aac_pce_missing;
}

uint32_t write_audio_specific_config(const aac_config& cfg, uint8_t* out) {
    const bool with_pce = cfg.channel_config == 0 && cfg.pce_len > 0;
    const uint8_t channel_field = cfg.pce_len > 0 ? 0 : cfg.channel_config;
    // 5 bits of object type, 4 of sampling index split across the bytes, 4 of channels, then three
    // zero bits. Type 2, index 3, channels 2 gives 11 90.
    out[0] = static_cast<uint8_t>((cfg.object_type << 3) | (cfg.sampling_index >> 1));
    out[1] = static_cast<uint8_t>(((cfg.sampling_index & 1) << 7) | ((channel_field & 0x0F) << 3));
    if (!with_pce)
        return 2;
    // The clamp keeps the copy inside cfg.pce and the result within
    // audio_specific_config_capacity.
    const uint32_t pce_len = std::min<uint32_t>(static_cast<uint32_t>(cfg.pce_len), sizeof cfg.pce);
    std::memcpy(out + 2, cfg.pce, pce_len);
    return 2 + pce_len;
}

int read_adts_pce(const uint8_t* frame, uint32_t len, aac_config& cfg) {
    if (frame == nullptr || len < 7)
        return 0;
    const uint32_t header = adts_header_len(frame, len);
    if (len <= header)
        return 0;
    bit_reader in = make_bit_reader(frame + header, len - header);
    // These 3 bits name the element's type and are not part of what is copied.
    if (read_bits(in, 3) != 5)
        return 0;  // id_syn_ele ID_PCE
    // A local buffer, so an element that fails halfway leaves cfg unchanged.
    uint8_t pce[sizeof(cfg.pce)];
    bit_writer w{pce, sizeof(pce)};
    if (!copy_pce(in, w))
        return -1;
    // The division is exact: copy_pce aligns the writer and then adds only whole bytes.
    std::memcpy(cfg.pce, pce, w.pos / 8);
    cfg.pce_len = static_cast<int32_t>(w.pos / 8);
    return 0;
}
