// JSON string escaping of arbitrary byte strings, and control characters
// escaped for plain text output.
#include "cli/json.h"

#include <cstdint>
#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at s[i] (its lead byte >= 0x80), or 0.
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    std::size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // Leads 0xC0 and 0xC1 could only begin overlong forms, so they end in the last branch with
    // stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // After 0xE0 a second byte below 0xA0 would encode less than U+0800; after 0xED one above
        // 0x9F would reach the surrogates from U+D800.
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
    // Checked before the later bytes are read, so a sequence cut off by the end of the string
    // gives 0.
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

// code must fit four hex digits: with the backslash, the u and the terminator that takes 7 of the
// 8 bytes.
void append_escape(std::string& out, unsigned code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
}

}  // namespace

std::string json_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(bytes, i);
            if (len == 0) {
                append_escape(out, 0xDC00u + c);
                ++i;
            } else {
                out.append(bytes.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    append_escape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

// Keeps a value on one line and in one field where tabs and newlines separate them, as in
// result_line. Backslashes and bytes from 0x80 up pass unchanged.
std::string escape_controls(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for below
        // 0x20.
        const auto c = static_cast<uint8_t>(ch);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}
