// JSON string escaping of byte strings: the required escapes, valid UTF-8
// passed through, and every other byte as a lone low surrogate.
#include "cli/json.h"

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
