// The one bit reader of the parameter-set and AAC element readers, most
// significant bit first, and the removal of emulation-prevention bytes that
// turns a NAL unit into its RBSP. Reading never fails: bits past the end
// read as zeros, and the reader remembers that it went there.
#pragma once

#include <cstddef>
#include <cstdint>

struct bit_reader {
    const uint8_t* start = nullptr;
    const uint8_t* cursor = nullptr;  // byte that holds the next bit
    const uint8_t* end = nullptr;
    int32_t bits_left = 8;  // bits not yet read in the cursor byte, 8 to 1
    bool overrun = false;   // a bit past the end has been read
};

bit_reader make_bit_reader(const uint8_t* data, size_t len);
// The next n bits (0 to 32), the first read as the most significant.
uint32_t read_bits(bit_reader& r, int n);
uint32_t read_byte(bit_reader& r);
void skip_bits(bit_reader& r, uint32_t n);
// ue(v) and se(v) Exp-Golomb codes (ITU-T H.264 9.1).
uint32_t read_ue(bit_reader& r);
int32_t read_se(bit_reader& r);
// The cursor has reached the end (every further bit reads as 0).
bool bit_reader_exhausted(const bit_reader& r);
// Bits read so far, counted from start; it stops growing at the end.
uint64_t bit_position(const bit_reader& r);

// Copies a NAL unit without its emulation-prevention bytes (the 03 of
// 00 00 03); returns the bytes written, at most out_len.
size_t nal_to_rbsp(const uint8_t* nal, size_t len, uint8_t* out, size_t out_len);
