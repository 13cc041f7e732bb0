// JSON string escaping of byte strings: the required escapes, valid UTF-8
// passed through, and every other byte as a lone low surrogate.
#include "common/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonString, EscapesAndKeepsEveryByte) {
    struct Case {
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"a.bin", R"("a.bin")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\t\n\r\b\f", R"("\t\n\r\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // é: two bytes
        {"\xe2\x82\xac", "\"\xe2\x82\xac\""},            // €: three bytes
        {"\xf0\x9f\x8e\xa5", "\"\xf0\x9f\x8e\xa5\""},    // four bytes
        {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},    // U+10FFFF
        {"\xff", R"("\udcff")"},
        {"a\x80z", R"("a\udc80z")"},  // lone continuation
        {"\xc3", R"("\udcc3")"},      // cut short at the end
        {"\xc3z", R"("\udcc3z")"},    // cut short before ASCII
        {"\xe2\x82", R"("\udce2\udc82")"},
        {"\xc0\xaf", R"("\udcc0\udcaf")"},                      // overlong '/'
        {"\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},            // overlong, three bytes
        {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},            // encoded surrogate
        {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // past U+10FFFF
        {"\xf5\x80\x80\x80", R"("\udcf5\udc80\udc80\udc80")"},
        {"\xe9\xc3\xa9", "\"\\udce9\xc3\xa9\""},  // bad byte, then é
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_string(c.bytes), c.json) << c.json;
    }
}

}  // namespace

namespace {

// What json_string writes, parse_json gives back byte for byte.
TEST(ParseJson, RoundTripsEveryByteString) {
    const std::string texts[] = {
        "",
        "a.bin",
        "q\"b\\s/",
        "\t\n\r\b\f",
        std::string("\x00\x01\x1f\x7f", 4),
        "\xc3\xa9t\xc3\xa9",
        "\xf0\x9f\x8e\xa5",
        "\xff",
        "a\x80z",
        "\xe9\xc3\xa9",
        "\xed\xa0\x80",
    };
    for (const std::string& t : texts) {
        json_value v;
        std::string error;
        ASSERT_TRUE(parse_json(json_string(t), v, error)) << error;
        EXPECT_EQ(v.type, json_value::kind::string);
        EXPECT_EQ(v.text, t) << json_string(t);
    }
}

TEST(ParseJson, ReadsObjectsArraysAndNumbers) {
    json_value v;
    std::string error;
    ASSERT_TRUE(
        parse_json(R"( {"a": [1, -2.5e3, true, false, null], "b": {"c": "\u00e9\ud83c\udfa5"},
                              "big": 18446744073709551615, "over": 18446744073709551616} )",
                   v, error))
        << error;
    const json_value* a = v.find("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->items.size(), 5u);
    uint64_t n = 0;
    EXPECT_TRUE(a->items[0].as_u64(n));
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(a->items[1].as_u64(n)) << "not digits only";
    EXPECT_EQ(a->items[1].text, "-2.5e3");
    EXPECT_TRUE(a->items[2].boolean);
    EXPECT_EQ(a->items[4].type, json_value::kind::null);
    EXPECT_EQ(v.find("b")->find("c")->text, "\xc3\xa9\xf0\x9f\x8e\xa5");
    EXPECT_TRUE(v.find("big")->as_u64(n));
    EXPECT_EQ(n, UINT64_MAX);
    EXPECT_FALSE(v.find("over")->as_u64(n));
    EXPECT_EQ(v.find("none"), nullptr);
    EXPECT_EQ(a->find("a"), nullptr) << "an array has no members";
}

// Bad texts are refused with the offset of the fault, never read past.
TEST(ParseJson, RefusesBadTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "value missing at byte 0"},
        {"{", "member name expected at byte 1"},
        {R"({"a" 1})", "':' expected at byte 5"},
        {R"({"a":1,})", "member name expected at byte 7"},
        {"[1 2]", "',' or ']' expected at byte 3"},
        {R"("abc)", "string not closed at byte 4"},
        {"\"a\nb\"", "control character in a string at byte 3"},
        {R"("\x")", "unknown escape at byte 3"},
        {R"("\u12")", "four hex digits expected at byte 3"},
        {R"("\u12g4")", "hex digit expected at byte 5"},
        {R"("\ud83c")", "high surrogate without its low half at byte 7"},
        {R"("\udc00")", "lone low surrogate at byte 7"},
        {"01", "text after the value at byte 1"},
        {"-", "number expected at byte 1"},
        {"1.", "digits expected after '.' at byte 2"},
        {"1e", "digits expected in the exponent at byte 2"},
        {"tru", "unknown literal at byte 0"},
        {"[] []", "text after the value at byte 3"},
        {std::string(65, '[') + std::string(65, ']'), "nested too deep at byte 64"},
    };
    for (const Case& c : cases) {
        json_value v;
        std::string error;
        EXPECT_FALSE(parse_json(c.text, v, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    json_value v;
    std::string error;
    EXPECT_TRUE(parse_json(std::string(64, '[') + std::string(64, ']'), v, error)) << error;
}

// Text output escapes what could split a line or a field or reach a
// terminal, and (where a name may hold one) the backslash, so that no two
// names print alike: a tab and a literal backslash-t stay apart.
TEST(EscapeControls, NoTwoNamesPrintAlike) {
#ifdef _WIN32
    const std::string backslash = "\\";  // a path separator there
#else
    const std::string backslash = "\\\\";
#endif
    struct row {
        std::string in;
        std::string out;
    };
    const row rows[] = {
        {"plain name.bin", "plain name.bin"},
        {"a\tb", "a\\tb"},
        {"a\\tb", "a" + backslash + "tb"},
        {"line\nbreak\r", "line\\nbreak\\r"},
        {std::string("\x1b[2J\x7f\x01", 6), "\\x1b[2J\\x7f\\x01"},
        {"dir\\name", "dir" + backslash + "name"},
        {"\xe5\xbd\x95 caf\xc3\xa9", "\xe5\xbd\x95 caf\xc3\xa9"},
    };
    for (const row& r : rows)
        EXPECT_EQ(escape_controls(r.in), r.out) << r.in;
#ifndef _WIN32  // where no name holds a tab
    EXPECT_NE(escape_controls("a\tb"), escape_controls("a\\tb"));
#endif
}

}  // namespace
