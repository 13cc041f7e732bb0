// The shared bit reader and the NAL unit to RBSP conversion.
#include "codec/bit_reader.h"

namespace {

// Lowering bits_left first makes it the shift as well: in a fresh byte it goes from 8 to 7 and
// picks the top bit, and at 0 the byte is used up.
uint32_t read_bit(bit_reader& r) {
    --r.bits_left;
    uint32_t bit = 0;
    if (r.cursor < r.end) {
        bit = (*r.cursor >> r.bits_left) & 1u;
    } else {
        r.overrun = true;
    }
    if (r.bits_left == 0) {
        // The cursor stops at the end instead of walking past it (pointer
        // arithmetic beyond one past the end is undefined); bits read as 0
        // there either way.
        if (r.cursor < r.end)
            ++r.cursor;
        r.bits_left = 8;
    }
    return bit;
}

}  // namespace

bit_reader make_bit_reader(const uint8_t* data, size_t len) {
    bit_reader r;
    r.start = data;
    r.cursor = data;
    // A null data gives an empty reader whatever len says.
    r.end = data ? data + len : data;
    r.bits_left = 8;
    return r;
}

uint32_t read_bits(bit_reader& r, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n && i < 32; ++i)
        v = (v << 1) | read_bit(r);
    return v;
}

uint32_t read_byte(bit_reader& r) {
    // Only a cursor on a byte boundary may take the whole byte; otherwise the eight bits straddle
    // two bytes and go one by one.
    if (r.bits_left == 8 && r.cursor < r.end)
        return *r.cursor++;
    return read_bits(r, 8);
}

void skip_bits(bit_reader& r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        read_bit(r);
}

uint32_t read_ue(bit_reader& r) {
    int zeros = 0;
    while (read_bit(r) == 0) {
        // Bits past the end read as 0, so without this stop the search for a 1 bit would not
        // finish.
        if (zeros >= 32 || bit_reader_exhausted(r))
            break;
        ++zeros;
    }
    // For the bits 00101, zeros is 2 and the suffix 01, so the value is 3 + 1 = 4.
    uint64_t value = (uint64_t{1} << zeros) - 1 + read_bits(r, zeros);
    return static_cast<uint32_t>(value);
}

int32_t read_se(bit_reader& r) {
    int64_t k = read_ue(r);
    // Odd codes are positive and even ones negative: 3 gives 2, 4 gives -2.
    int64_t v = (k & 1) ? (k + 1) / 2 : -(k / 2);
    return static_cast<int32_t>(v);
}

bool bit_reader_exhausted(const bit_reader& r) {
    return r.cursor >= r.end;
}

uint64_t bit_position(const bit_reader& r) {
    if (r.cursor >= r.end)
        return static_cast<uint64_t>(r.end - r.start) * 8;
    // After 11 bits the cursor is at byte 1 with 5 bits left: 8 + 3 = 11.
    return static_cast<uint64_t>(r.cursor - r.start) * 8 + static_cast<uint64_t>(8 - r.bits_left);
}

size_t nal_to_rbsp(const uint8_t* nal, size_t len, uint8_t* out, size_t out_len) {
    if (nal == nullptr || out == nullptr)
        return 0;
    size_t written = 0;
    auto put = [&](uint8_t b) {
        if (written < out_len)
            out[written++] = b;
    };
    size_t i = 0;
    for (; i < len && i < 2; ++i)
        put(nal[i]);
    while (len - i >= 3 && written < out_len) {
        if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) {
            put(0);
            put(0);
            // All three bytes are passed at once, so the zeros just copied cannot count towards
            // the next match.
            i += 3;
        } else {
            put(nal[i]);
            ++i;
        }
    }
    for (; i < len && written < out_len; ++i)
        put(nal[i]);
    return written;
}
