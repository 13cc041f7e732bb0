// Picture size from H.264 and H.265 sequence parameter sets. Never fails:
// bits past the end read as zeros.
#pragma once

#include <cstddef>
#include <cstdint>

struct bit_reader {
    const uint8_t* start = nullptr;
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    int32_t bits_left = 8;
};

struct picture_size {
    int32_t width = 0;
    int32_t height = 0;
};

bit_reader make_bit_reader(const uint8_t* data, size_t len);
uint32_t read_bits(bit_reader& r, int n);
uint32_t read_byte(bit_reader& r);
uint32_t read_ue(bit_reader& r);
int32_t read_se(bit_reader& r);
bool bit_reader_exhausted(const bit_reader& r);  // the cursor has reached the end

// Removes emulation-prevention bytes; returns the bytes written (at most out_len).
size_t nal_to_rbsp(const uint8_t* nal, size_t len, uint8_t* out, size_t out_len);

picture_size parse_h264_sps(const uint8_t* sps, size_t len);
picture_size parse_h265_sps(const uint8_t* vps, size_t vps_len, const uint8_t* sps, size_t sps_len);
