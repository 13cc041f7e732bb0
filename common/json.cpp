// JSON string escaping of arbitrary byte strings, the writer built on it
// and a reader that undoes it, and control characters escaped for plain
// text output.
#include "common/json.h"

#include "common/platform.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "common/utf8.h"

namespace {

// Turns byte strings into JSON text and back without losing bytes that are not UTF-8: json_string
// writes such a byte as a lone low surrogate, and the parser makes it that byte again. parse_json
// runs a recursive-descent parser that fills a tree of json_value and keeps the first error with
// its position. The writer's methods append to one growing text and share a flag that tells
// whether a comma is due. escape_controls is separate from JSON and makes bytes printable in plain
// text.
void append_escape(std::string& out, unsigned code) {
    char buf[8];
    // Codes here have at most four hex digits, so the escape takes six characters and the
    // terminator, within the eight of buf.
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
            // i has already moved past the sequence; the increment at the end of the loop would
            // skip a byte.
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

// Gives the first member of that name when there are duplicates, and nullptr when there is none or
// this is not an object. The pointer leads into this value's own members, so it lasts only while
// they stay unchanged.
const json_value* json_value::find(std::string_view key) const {
    if (type != kind::object)
        return nullptr;
    for (const auto& [name, value] : members) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// Works on the number's text, so large values lose no digits to a double. A sign, fraction or
// exponent is refused, even in "1e3"; out is written only on success.
bool json_value::as_u64(uint64_t& out) const {
    if (type != kind::number || text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so v never wraps. With v at 1844674407370955161 a digit 5
        // still fits, giving the largest 64-bit value, while a digit 6 is refused.
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

namespace {

// Limits the recursion of value, and so the stack that hostile or broken nesting can use: depths 0
// to 63 are read, the next is an error.
constexpr int max_depth = 64;

// Each reading method starts at pos and on success leaves it just past what it took. On failure it
// returns false, which every caller passes straight up. The text is only viewed, so it must
// outlive the parser.
class json_parser {
  public:
    explicit json_parser(std::string_view text) : s(text) {}

    bool document(json_value& out) {
        skip_space();
        if (!value(out, 0))
            return false;
        skip_space();
        return pos == s.size() || fail("text after the value");
    }
    std::string error;

  private:
    std::string_view s;
    std::size_t pos = 0;

    bool fail(const char* what) {
        // The first message stays, because it is the closest to the cause; callers may then call
        // fail again with a broader one, as unicode_escape does after hex4.
        if (error.empty())
            error = std::string(what) + " at byte " + std::to_string(pos);
        return false;
    }
    void skip_space() {
        while (pos < s.size() &&
               (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }
    bool literal(std::string_view word) {
        // Near the end substr gives a shorter piece, which compares unequal, so a cut-off word
        // needs no length check.
        if (s.substr(pos, word.size()) != word)
            return fail("unknown literal");
        pos += word.size();
        return true;
    }

    bool value(json_value& out, int depth) {
        if (depth >= max_depth)
            return fail("nested too deep");
        if (pos >= s.size())
            return fail("value missing");
        switch (s[pos]) {
            case '{':
                out.type = json_value::kind::object;
                return object(out, depth);
            case '[':
                out.type = json_value::kind::array;
                return array(out, depth);
            case '"':
                out.type = json_value::kind::string;
                return string(out.text);
            case 't':
                out.type = json_value::kind::boolean;
                out.boolean = true;
                return literal("true");
            case 'f':
                out.type = json_value::kind::boolean;
                return literal("false");
            case 'n':
                out.type = json_value::kind::null;
                return literal("null");
            default:
                // Any other character is left to number, which reports it if no number starts
                // there.
                out.type = json_value::kind::number;
                return number(out.text);
        }
    }

    // The elements of an object or array after its opening bracket, each
    // read by `element`, separated by commas, up to the closing bracket.
    template <typename F>
    bool sequence(char close, const char* expected, F element) {
        // pos is at the opening bracket. An immediate close is accepted only here; after a comma
        // an element is required, so "[1,]" fails.
        ++pos;
        skip_space();
        if (pos < s.size() && s[pos] == close) {
            ++pos;
            return true;
        }
        for (;;) {
            skip_space();
            if (!element())
                return false;
            skip_space();
            if (pos < s.size() && s[pos] == ',') {
                ++pos;
                continue;
            }
            if (pos < s.size() && s[pos] == close) {
                ++pos;
                return true;
            }
            return fail(expected);
        }
    }

    bool object(json_value& out, int depth) {
        return sequence('}', "',' or '}' expected", [&] {
            if (pos >= s.size() || s[pos] != '"')
                return fail("member name expected");
            std::string name;
            if (!string(name))
                return false;
            skip_space();
            if (pos >= s.size() || s[pos] != ':')
                return fail("':' expected");
            ++pos;
            skip_space();
            // The member is added first and its value parsed in place. The reference stays good
            // because deeper levels add to their own containers, not to this one. Repeated names
            // are all kept.
            out.members.emplace_back(std::move(name), json_value{});
            return value(out.members.back().second, depth + 1);
        });
    }

    bool array(json_value& out, int depth) {
        return sequence(']', "',' or ']' expected", [&] {
            out.items.emplace_back();
            return value(out.items.back(), depth + 1);
        });
    }

    // Checks the JSON grammar but keeps the spelling, leaving conversion to as_u64. A leading 0
    // ends the integer part, so "012" yields "0" and the caller then stumbles over the "12".
    bool number(std::string& out) {
        const std::size_t start = pos;
        auto digits = [this] {
            const std::size_t from = pos;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
                ++pos;
            return pos > from;
        };
        if (pos < s.size() && s[pos] == '-')
            ++pos;
        if (pos < s.size() && s[pos] == '0') {
            ++pos;
        } else if (!digits()) {
            return fail("number expected");
        }
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            if (!digits())
                return fail("digits expected after '.'");
        }
        if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
            ++pos;
            if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
                ++pos;
            if (!digits())
                return fail("digits expected in the exponent");
        }
        out.assign(s.substr(start, pos - start));
        return true;
    }

    bool hex4(unsigned& code) {
        // pos never passes the end, so the subtraction cannot wrap.
        if (s.size() - pos < 4)
            return fail("four hex digits expected");
        code = 0;
        for (int i = 0; i < 4; ++i, ++pos) {
            const char c = s[pos];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<unsigned>(c - 'A' + 10);
            else
                return fail("hex digit expected");
        }
        return true;
    }

    // \uXXXX after the backslash and 'u': a pair of surrogates, a lone
    // \udc80..\udcff (one byte of a name that is not UTF-8), or a
    // character of its own.
    bool unicode_escape(std::string& out) {
        unsigned code = 0;
        if (!hex4(code))
            return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (s.substr(pos, 2) != "\\u" || (pos += 2, !hex4(low)) || low < 0xDC00 || low > 0xDFFF)
                return fail("high surrogate without its low half");
            append_utf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
            return true;
        }
        if (code >= 0xDC80 && code <= 0xDCFF) {
            // Added as a raw byte, not as UTF-8, which undoes what json_string wrote.
            out += static_cast<char>(code - 0xDC00);
            return true;
        }
        if (code >= 0xDC00 && code <= 0xDFFF)
            return fail("lone low surrogate");
        append_utf8(out, code);
        return true;
    }

    // Appends to out without clearing it, so callers pass an empty string.
    bool string(std::string& out) {
        ++pos;  // the opening quote
        for (;;) {
            if (pos >= s.size())
                return fail("string not closed");
            const char c = s[pos++];
            if (c == '"')
                return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= s.size())
                return fail("escape cut off");
            const char e = s[pos++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!unicode_escape(out))
                        return false;
                    break;
                default:
                    return fail("unknown escape");
            }
        }
    }
};

}  // namespace

// Whatever out held is dropped first. After a failure it may hold the part read so far, so it
// counts only when the result is true; error is empty on success.
bool parse_json(std::string_view text, json_value& out, std::string& error) {
    out = json_value{};
    json_parser p(text);
    bool ok = false;
    try {
        ok = p.document(out);
    } catch (const std::bad_alloc&) {
        p.error = "out of memory";
    }
    error = p.error;
    return ok;
}

std::string escape_controls(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Unsigned, so that bytes from 0x80 up miss the control range and go out unchanged.
        const auto c = static_cast<uint8_t>(ch);
        // Where the backslash can be part of a name, it is escaped too, so
        // that "\t" in a name never reads like an escaped tab. On Windows it
        // separates a path's parts and no name holds a control character.
        if (c == '\\' && !platform::is_path_separator('\\')) {
            out += "\\\\";
        } else if (c == '\t') {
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

// Writes no comma or line break of its own; for a nested container, key or item has to come first.
void json_writer::open(char bracket) {
    text += bracket;
    ++depth_;
    empty_ = true;
}

void json_writer::close(char bracket) {
    // Lowered before the line break, so the bracket lines up with the line that opened it. An
    // empty container gets no break and stays "{}" or "[]".
    --depth_;
    if (!empty_)
        newline();
    text += bracket;
    // The container just closed is itself an entry of the one around it, so a comma is due next.
    // This is why one flag serves all depths.
    empty_ = false;
}

// Leaves the text right after the colon, so exactly one value or an opened container must follow.
void json_writer::key(const char* name) {
    item();
    text += json_string(name);
    text += indented_ ? ": " : ":";
}

// Puts the separator before an entry instead of after it, so no comma is left hanging before the
// closing bracket.
void json_writer::item() {
    if (!empty_)
        text += ',';
    newline();
    empty_ = false;
}

void json_writer::str(const char* name, std::string_view value) {
    key(name);
    text += json_string(value);
}

void json_writer::num(const char* name, uint64_t value) {
    key(name);
    text += std::to_string(value);
}

void json_writer::signed_num(const char* name, int64_t value) {
    key(name);
    text += std::to_string(value);
}

void json_writer::flag(const char* name, bool value) {
    key(name);
    text += value ? "true" : "false";
}

void json_writer::null(const char* name) {
    key(name);
    text += "null";
}

void json_writer::newline() {
    if (!indented_)
        return;
    text += '\n';
    // Two spaces per level. Every close needs its open, as a negative depth_ would become a huge
    // count in the cast.
    text.append(static_cast<std::size_t>(2 * depth_), ' ');
}
