// The log module: texts pass unchanged to the installed sink.
#include <gtest/gtest.h>

#include <string>

#include "common/log.h"

namespace {
void append(void* ctx, const char* text, std::size_t len) {
    static_cast<std::string*>(ctx)->append(text, len);
}
}  // namespace

TEST(Log, FormatsWithoutAddingLineBreaks) {
    std::string captured;
    set_log_sink(append, &captured);
    log_write("a[%d]", 1);
    log_write("b[%s]\n", "x");
    std::string long_text(2000, 'z');
    log_write("%s", long_text.c_str());
    set_log_sink(nullptr, nullptr);
    EXPECT_EQ(captured, "a[1]b[x]\n" + long_text);
}
