// One pass over an Annex-B byte stream for its start codes and the first
// occurrence of a byte pattern, in plain loops that the compiler turns
// into vector instructions; and the NAL units between those start codes,
// the one walk over units that every reader of Annex-B bytes uses.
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

// A NAL unit of the bytes a scan went over. Its bytes are [begin, end);
// the next unit's start code (with the zero that makes it four bytes, when
// there is one) begins at end.
struct nal_unit {
    uint32_t start = 0;  // its start code's first byte, that zero included
    uint32_t begin = 0;  // the byte after its start code: the NAL header
    uint32_t end = 0;    // the next unit's start, or the end of the bytes
};

// The k-th unit (k < start_code_ends.size()) of the len bytes at data,
// from their scan's start_code_ends.
nal_unit nal_unit_at(const uint8_t* data, uint32_t len,
                     const std::vector<uint32_t>& start_code_ends, size_t k);

// on_unit(u) for every unit, in order, empty ones included.
template <class OnUnit>
void for_each_nal_unit(const uint8_t* data, uint32_t len,
                       const std::vector<uint32_t>& start_code_ends, OnUnit on_unit) {
    for (size_t k = 0; k < start_code_ends.size(); ++k)
        on_unit(nal_unit_at(data, len, start_code_ends, k));
}

// Where the unit's bytes end without the zero bytes that trail them (a
// zero before a start code belongs to no unit); begin when it holds only
// zeros.
uint32_t end_without_trailing_zeros(const uint8_t* data, const nal_unit& u);
