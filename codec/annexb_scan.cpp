// The start-code and pattern scan: a block of positions is tested at once
// for a triple of bytes that can begin either (00 00 01, or the pattern's
// first three bytes); only the rare blocks that pass are looked at byte by
// byte. A test for the pair 00 00 alone would pass most blocks of a dense
// CAVLC stream, where such pairs stand every hundred bytes or so. Then the
// units between the start codes it found.
#include "codec/annexb_scan.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Blocks of 128 positions, and of 16 for the tail, so that a small frame
// (a few hundred bytes at low bit rates) is not mostly walked byte by byte.
constexpr uint32_t block = 128;
constexpr uint32_t tail_block = 16;

// The first three bytes to look for: b0 b1 b2, of which only the bytes
// under the mask count (a two-byte pattern has no third).
struct triple {
    uint8_t b0, b1, b2, mask2;
};

constexpr triple start_code = {0, 0, 1, 0xFF};

// Whether a position in [0, n) begins 00 00 01 or the pattern's triple;
// p[n] and p[n + 1] are read. Each test is 0 exactly where its triple
// stands, and the smallest of them over the block is 0 when one of them
// is: plain loops the compiler turns into vector instructions.
template <uint32_t n>
bool block_may_hit(const uint8_t* p, triple t) {
    uint8_t least = 0xFF;
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t x = p[k];
        const uint8_t y = p[k + 1];
        const uint8_t z = p[k + 2];
        const auto code = static_cast<uint8_t>(x | y | (z ^ 1));
        const auto pair = static_cast<uint8_t>((x ^ t.b0) | (y ^ t.b1) | ((z ^ t.b2) & t.mask2));
        least = std::min(least, std::min(code, pair));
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

    // The pattern's first bytes as a triple; once it is found, the start
    // code's, which the block test looks for anyway.
    triple pattern_triple() const {
        if (!pattern || scan.pattern_at)
            return start_code;
        return pattern_len >= 3 ? triple{pattern[0], pattern[1], pattern[2], 0xFF}
                                : triple{pattern[0], pattern[1], 0, 0};
    }

    // Looks at every position of the blocks of n that may hold a start code
    // or (while it is not found) the pattern, from i on, while more than a
    // block is left; i moves past them. false when memory runs out.
    template <uint32_t n>
    bool run_blocks(uint32_t& i) {
        triple wanted = pattern_triple();
        while (len - i > n + 1) {
            if (block_may_hit<n>(data + i, wanted)) {
                if (!look_in_block<n>(i, wanted))
                    return false;
                wanted = pattern_triple();
            }
            i += n;
        }
        return true;
    }

    // Looks at the positions of a block that passed the test: those of its
    // parts of tail_block that pass it too (a frame's start code passes its
    // first block, and the rest of that block need not be walked).
    template <uint32_t n>
    bool look_in_block(uint32_t i, triple wanted) {
        for (uint32_t part = i; part < i + n; part += tail_block) {
            if (n > tail_block && !block_may_hit<tail_block>(data + part, wanted))
                continue;
            for (uint32_t k = part; k < part + tail_block; ++k) {
                if (!look_at(k))
                    return false;
            }
        }
        return true;
    }

    bool run() {
        uint32_t i = 0;
        if (!run_blocks<block>(i) || !run_blocks<tail_block>(i))
            return false;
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
