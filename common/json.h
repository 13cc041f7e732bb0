// Text for the command-line programs' output: JSON for --json and the
// evidence manifests, a reader for the manifests written with it, and
// names made safe for tab-separated lines and error messages.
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

// Writes JSON into text: indented, one member or item a line (the
// manifests), or compact on one line without blanks (--json lines).
class json_writer {
  public:
    explicit json_writer(bool indented) : indented_(indented) {}
    std::string text;

    void open(char bracket);
    void close(char bracket);
    // Before a member of an object.
    void key(const char* name);
    // Before an item of an array.
    void item();
    void str(const char* name, std::string_view value);
    void num(const char* name, uint64_t value);
    void signed_num(const char* name, int64_t value);
    void flag(const char* name, bool value);
    void null(const char* name);
    // An object member whose own members `fill` writes.
    template <typename F>
    void object(const char* name, F fill) {
        key(name);
        open('{');
        fill();
        close('}');
    }
    // An array member of one object per item, its members written by `fill`.
    template <typename C, typename F>
    void list(const char* name, const C& items, F fill) {
        key(name);
        open('[');
        for (const auto& it : items) {
            item();
            open('{');
            fill(it);
            close('}');
        }
        close(']');
    }

  private:
    bool indented_;
    int depth_ = 0;
    bool empty_ = true;  // nothing yet in the open object or array

    void newline();
};

// Parses one whole JSON text, nested at most 64 deep; false with error
// naming the byte offset of the first fault.
bool parse_json(std::string_view text, json_value& out, std::string& error);

// The bytes for a line of text output: control characters (C0 and DEL)
// become \t, \n, \r or \xHH, so that a name holding a tab or a line break
// cannot split a field or a line, nor an escape sequence reach a terminal;
// a backslash becomes \\ where it may stand in a name (not on Windows,
// where it separates the parts of a path), so that no two names print
// alike. Every other byte passes unchanged.
std::string escape_controls(std::string_view bytes);
