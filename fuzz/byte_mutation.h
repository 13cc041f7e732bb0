// Byte-level mutations for the fuzz smoke runners whose inputs are byte
// streams rather than files: bit flips, bytes that matter to bitstream
// syntax, start codes, cuts, deletions, repeated ranges and other seeds
// spliced in, one to four per input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Bytes that start codes, emulation prevention and headers are made of.
inline const uint8_t syntax_bytes[] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x08, 0x40, 0x42,
                                       0x44, 0x65, 0x67, 0x68, 0x80, 0xF1, 0xFF};

inline void mutate_bytes(std::vector<uint8_t>& b, const std::vector<std::vector<uint8_t>>& all,
                         std::mt19937& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        const size_t at = b.empty() ? 0 : rng() % b.size();
        switch (rng() % 8) {
            case 0:  // flip one bit
                if (!b.empty())
                    b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // a random byte
                if (!b.empty())
                    b[at] = static_cast<uint8_t>(rng());
                break;
            case 2:  // a byte that matters to the syntax
                if (!b.empty())
                    b[at] = syntax_bytes[rng() % sizeof syntax_bytes];
                break;
            case 3: {  // a start code or an emulation-prevention sequence
                const uint8_t third = rng() % 2 ? 1 : 3;
                b.insert(b.begin() + static_cast<long>(at), {0, 0, third});
                break;
            }
            case 4:  // cut the input
                b.resize(rng() % (b.size() + 1));
                break;
            case 5: {  // delete a range
                const size_t n = b.empty() ? 0 : rng() % (b.size() - at + 1);
                b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
                break;
            }
            case 6: {  // repeat a range: more, longer and repeated parameter sets
                if (b.empty())
                    break;
                const size_t n = 1 + rng() % std::min<size_t>(b.size() - at, 512);
                const std::vector<uint8_t> part(b.begin() + static_cast<long>(at),
                                                b.begin() + static_cast<long>(at + n));
                b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), part.begin(),
                         part.end());
                break;
            }
            default: {  // splice in another seed
                const std::vector<uint8_t>& other = all[rng() % all.size()];
                b.insert(b.begin() + static_cast<long>(at), other.begin(), other.end());
                break;
            }
        }
    }
}
