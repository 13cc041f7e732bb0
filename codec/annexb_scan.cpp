// The start-code and pattern scan: a block of positions is tested at once
// for a pair of bytes that can begin either (00 00, or the pattern's first
// two bytes); only the rare blocks that pass are looked at byte by byte.
// Then the units between the start codes it found.
#include "codec/annexb_scan.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t block = 128;

// Whether a position in [0, block) holds 00 00 or a b; p[block] is read.
// Both tests become one: x | y and (x ^ a) | (y ^ b) are 0 exactly there,
// and the smallest of them over the block is 0 when one of them is.
bool block_may_hit(const uint8_t* p, uint8_t a, uint8_t b) {
    uint8_t least = 0xFF;
    for (uint32_t k = 0; k < block; ++k) {
        const uint8_t x = p[k];
        const uint8_t y = p[k + 1];
        const auto zeros = static_cast<uint8_t>(x | y);
        const auto pair = static_cast<uint8_t>((x ^ a) | (y ^ b));
        least = std::min(least, std::min(zeros, pair));
    }
    return least == 0;
}

struct scanner {
    const uint8_t* data;
    uint32_t len;
    const uint8_t* pattern;
    size_t pattern_len;
    annexb_scan& scan;

    // Position i (i + 1 < len) as a start code's first byte or the
    // pattern's; false when memory runs out.
    bool look_at(uint32_t i) {
        const uint8_t x = data[i];
        const uint8_t y = data[i + 1];
        if (x == 0 && y == 0 && i + 2 < len && data[i + 2] == 1) {
            try {
                scan.start_code_ends.push_back(i + 2);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        if (pattern && !scan.pattern_at && x == pattern[0] && y == pattern[1] &&
            pattern_len <= len - i &&
            std::memcmp(data + i + 2, pattern + 2, pattern_len - 2) == 0) {
            scan.pattern_at = i;
        }
        return true;
    }

    // Looks at every position of the blocks that may hold a start code or
    // (while it is not found) the pattern; a and b are the pattern's first
    // two bytes, or 0 0 once it is found.
    bool run() {
        uint32_t i = 0;
        bool want_pattern = pattern != nullptr;
        uint8_t a = want_pattern ? pattern[0] : 0;
        uint8_t b = want_pattern ? pattern[1] : 0;
        while (len - i > block) {
            if (block_may_hit(data + i, a, b)) {
                for (uint32_t k = i; k < i + block; ++k) {
                    if (!look_at(k))
                        return false;
                }
                if (want_pattern && scan.pattern_at) {
                    want_pattern = false;
                    a = b = 0;
                }
            }
            i += block;
        }
        for (; i + 1 < len; ++i) {
            if (!look_at(i))
                return false;
        }
        return true;
    }
};

}  // namespace

bool scan_annexb(const uint8_t* data, uint32_t len, const uint8_t* pattern, size_t pattern_len,
                 annexb_scan& scan) {
    scan.start_code_ends.clear();
    scan.pattern_at.reset();
    if (data == nullptr || len < 2)
        return true;
    if (pattern_len < 2)
        pattern = nullptr;
    return scanner{data, len, pattern, pattern_len, scan}.run();
}

namespace {

// Where the start code whose 01 byte is at `end` begins: two bytes before
// it, or three when a zero stands there (00 00 00 01).
uint32_t start_code_start(const uint8_t* data, uint32_t end) {
    return end >= 3 && data[end - 3] == 0 ? end - 3 : end - 2;
}

}  // namespace

nal_unit nal_unit_at(const uint8_t* data, uint32_t len,
                     const std::vector<uint32_t>& start_code_ends, size_t k) {
    nal_unit u;
    u.start = start_code_start(data, start_code_ends[k]);
    u.begin = start_code_ends[k] + 1;
    u.end = k + 1 < start_code_ends.size() ? start_code_start(data, start_code_ends[k + 1]) : len;
    return u;
}

uint32_t end_without_trailing_zeros(const uint8_t* data, const nal_unit& u) {
    uint32_t end = u.end;
    while (end > u.begin && data[end - 1] == 0)
        --end;
    return end;
}
