// JSON text for the command-line tool's --json output and the evidence
// manifests, and a reader for the manifests written with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The bytes as a quoted JSON string. Valid UTF-8 passes through; quote,
// backslash and control characters are escaped. A byte that is not part of
// a valid UTF-8 sequence is written as the lone low surrogate \udcXX (XX its
// value, 80 to FF): the text stays valid UTF-8 and the original bytes can be
// recovered exactly (Python's "surrogateescape"), where U+FFFD would lose them.
std::string json_string(std::string_view bytes);

// A parsed JSON value. A string holds bytes: the \udcXX escapes that
// json_string writes for bytes outside UTF-8 come back as those bytes, and
// every other escape as UTF-8. A number keeps its text.
struct json_value {
    enum class kind { null, boolean, number, string, array, object };
    kind type = kind::null;
    bool boolean = false;
    std::string text;               // string bytes, or the number as written
    std::vector<json_value> items;  // array
    std::vector<std::pair<std::string, json_value>> members;  // object, in text order

    // The first member of that name; nullptr when there is none or this is no object.
    const json_value* find(std::string_view key) const;
    // A number of digits only that fits 64 bits; false otherwise.
    bool as_u64(uint64_t& out) const;
};

// Parses one whole JSON text, nested at most 64 deep; false with error
// naming the byte offset of the first fault.
bool parse_json(std::string_view text, json_value& out, std::string& error);
