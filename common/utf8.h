// Appending a code point to a UTF-8 text, for the texts built from UTF-16
// names and from JSON escapes alike (a surrogate value gets the three-byte
// form of its value, as names that hold a lone one need), telling valid
// UTF-8 from other bytes, and cutting a text to the columns of a terminal
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at s[i] (its lead byte >= 0x80), or 0.
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    std::size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < len)
        return 0;
    const auto b1 = static_cast<uint8_t>(s[i + 1]);
    if (b1 < lo || b1 > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if (b < 0x80 || b > 0xBF)
            return 0;
    }
    return len;
}

// True when every byte belongs to a valid UTF-8 sequence.
inline bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<uint8_t>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// The columns a terminal gives the code point c: two for the wide East
// Asian scripts, else one.
inline size_t terminal_columns_of(uint32_t c) {
    constexpr uint32_t wide[][2] = {{0x1100, 0x115F}, {0x2E80, 0xA4CF},  {0xAC00, 0xD7A3},
                                    {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
                                    {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD}};
    for (const auto& range : wide) {
        if (c >= range[0] && c <= range[1])
            return 2;
    }
    return 1;
}

// The longest start of the UTF-8 text that fits in `columns` terminal
// columns, cut between code points. A byte of no valid sequence counts as
// one column of its own.
inline std::string cut_to_columns(const std::string& text, size_t columns) {
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t len = lead < 0x80 ? 1 : utf8_sequence_length(text, i);
        uint32_t c = lead;
        if (len == 0) {
            len = 1;
        } else if (len > 1) {
            c = lead & (0x7F >> len);
            for (size_t k = 1; k < len; ++k)
                c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        }
        const size_t width = terminal_columns_of(c);
        if (used + width > columns)
            break;
        used += width;
        i += len;
    }
    return text.substr(0, i);
}
