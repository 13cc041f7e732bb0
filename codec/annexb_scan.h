// One pass over an Annex-B byte stream for its start codes and the first
// occurrence of a byte pattern, in plain loops that the compiler turns
// into vector instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct annexb_scan {
    // Where each start code 00 00 01 ends: the position of its 01 byte, in
    // order. A four-byte start code 00 00 00 01 ends there too.
    std::vector<uint32_t> start_code_ends;
    // The first position of the pattern, when one was given and found.
    std::optional<uint32_t> pattern_at;
};

// Fills scan (emptied first) from the len bytes at data; a pattern of
// fewer than two bytes is not looked for. false when start_code_ends
// cannot grow (memory exhausted).
bool scan_annexb(const uint8_t* data, uint32_t len, const uint8_t* pattern, size_t pattern_len,
                 annexb_scan& scan);
