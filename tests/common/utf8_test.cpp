// Cutting a UTF-8 text to the columns of a terminal line: whole code
// points only, the wide East Asian ones taking two columns.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, CutToColumns) {
    struct row {
        const char* what;
        std::string text;
        size_t columns;
        std::string kept;
    } rows[] = {
        {"fits", "abc", 3, "abc"},
        {"cut", "abcdef", 4, "abcd"},
        {"nothing", "abc", 0, ""},
        {"accented letters take one column", "caf\xC3\xA9s", 4, "caf\xC3\xA9"},
        {"a wide character that does not fit stays out", "a\xE4\xB8\xAD\xE6\x96\x87", 4,
         "a\xE4\xB8\xAD"},
        {"two wide characters in four columns", "\xE4\xB8\xAD\xE6\x96\x87x", 4,
         "\xE4\xB8\xAD\xE6\x96\x87"},
        {"a four-byte emoji-range character", "\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
        {"a stray continuation byte is one column",
         "a\x80"
         "b",
         2, "a\x80"},
        {"a sequence cut by the end", "ab\xE4\xB8", 3, "ab\xE4"},
    };
    for (const row& r : rows)
        EXPECT_EQ(cut_to_columns(r.text, r.columns), r.kept) << r.what;
}

}  // namespace
