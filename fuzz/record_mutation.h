// Mutations of whole record files for the fuzz smoke runners: bit flips,
// boundary values over header and index fields, cuts, appended noise and
// bytes changed in the GOP area, one to four per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Values that sit on the boundaries the storage checks.
inline const uint32_t record_boundary_values[] = {
    0,        1,        20,         21,         26,         512,        20000, 20001,
    67108863, 67108864, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0, 580512};

// Positions worth aiming at: header fields, the first index entries, and
// the first GOP header of each layout.
inline size_t record_hot_position(std::mt19937& rng, size_t size) {
    static const size_t hot[] = {
        0,   4,   8,   12,  16,  17,     21,     512,    514,    518,    522,    524,    536,   537,
        541, 533, 535, 539, 543, 480512, 580512, 580513, 580515, 580519, 580521, 580533, 580534};
    size_t base = hot[rng() % (sizeof hot / sizeof hot[0])];
    if (base >= size)
        base = rng() % size;
    return base;
}

inline void mutate_record_file(std::vector<uint8_t>& b, std::mt19937& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps && !b.empty(); ++s) {
        switch (rng() % 6) {
            case 0:  // flip one bit anywhere
                b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // a random byte at a field
                b[record_hot_position(rng, b.size())] = static_cast<uint8_t>(rng());
                break;
            case 2: {  // a boundary value over a 32-bit field
                size_t at = record_hot_position(rng, b.size());
                uint32_t v = record_boundary_values[rng() % (sizeof record_boundary_values /
                                                             sizeof record_boundary_values[0])];
                for (int i = 0; i < 4 && at + i < b.size(); ++i) {
                    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
                }
                break;
            }
            case 3:  // cut the file
                b.resize(rng() % (b.size() + 1));
                break;
            case 4:  // append noise
                for (unsigned i = rng() % 64; i > 0; --i)
                    b.push_back(static_cast<uint8_t>(rng()));
                break;
            default: {  // a random byte in the GOP area
                size_t from = b.size() > 580512 ? 580512 : 512;
                if (from < b.size())
                    b[from + rng() % (b.size() - from)] = static_cast<uint8_t>(rng());
                break;
            }
        }
    }
}
