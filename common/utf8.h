// Appending a code point to a UTF-8 text, for the texts built from UTF-16
// names and from JSON escapes alike. A surrogate value gets the three-byte
// form of its value, as names that hold a lone one need. And cutting a
// text to the columns of a terminal line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// columns, cut between code points. A byte that begins no code point
// counts as one column of its own.
inline std::string cut_to_columns(const std::string& text, size_t columns) {
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + len > text.size())
            len = 1;
        uint32_t c = len == 1 ? lead : lead & (0x7F >> len);
        for (size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        const size_t width = terminal_columns_of(c);
        if (used + width > columns)
            break;
        used += width;
        i += len;
    }
    return text.substr(0, i);
}
