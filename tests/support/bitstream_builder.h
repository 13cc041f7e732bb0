// Builders for hand-made bitstreams: bits most significant first with
// Exp-Golomb codes, emulation prevention, length prefixes and ADTS headers.
// Header-only and free of the test framework, so the fuzz smoke runner
// builds its seeds with it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

using bytes = std::vector<uint8_t>;

// Most significant bit first, as parameter sets and AAC elements are coded.
struct bit_builder {
    bytes out;
    int used = 8;  // bits used in the last byte

    void put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() = static_cast<uint8_t>(out.back() | (((v >> i) & 1) << (7 - used)));
            ++used;
        }
    }
    void ue(uint64_t v) {
        int n = 0;
        while ((v + 1) >> (n + 1))
            ++n;
        put(0, n);
        put(v + 1, n + 1);
    }
    void se(int64_t v) {
        ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v));
    }
    void align() {
        while (used != 8)
            put(0, 1);
    }
    bytes finish() {  // rbsp_trailing_bits
        put(1, 1);
        align();
        return out;
    }
};

// Inserts emulation-prevention bytes as an encoder does, so that no built
// unit holds a start code.
inline bytes escape(const bytes& rbsp) {
    bytes nal;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

inline bytes cat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A unit behind its 4-byte big-endian length, as MP4 samples hold it.
inline bytes prefixed(const bytes& nal) {
    const size_t n = nal.size();
    return cat({{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                nal});
}

// An ADTS header (AAC LC, 44100 Hz) for a frame of frame_len bytes in all,
// header included; with crc it is 9 bytes long, the CRC being 0x1234.
inline bytes adts_header(size_t frame_len, unsigned channel_config, bool crc = false) {
    bytes h = {0xFF,
               static_cast<uint8_t>(crc ? 0xF0 : 0xF1),
               static_cast<uint8_t>(0x50 | ((channel_config >> 2) & 1)),
               static_cast<uint8_t>(((channel_config & 3) << 6) | ((frame_len >> 11) & 3)),
               static_cast<uint8_t>(frame_len >> 3),
               static_cast<uint8_t>(((frame_len & 7) << 5) | 0x1F),
               0xFC};
    if (crc)
        h.insert(h.end(), {0x12, 0x34});
    return h;
}

// An ADTS frame whose raw data block is `block`.
inline bytes adts_with_block(const bytes& block, unsigned channel_config, bool crc = false) {
    const size_t header_len = crc ? 9 : 7;
    return cat({adts_header(header_len + block.size(), channel_config, crc), block});
}
