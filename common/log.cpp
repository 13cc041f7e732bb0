// Log line formatting and the sink that receives the lines.
#include "common/log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

void write_stdout(void*, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, stdout);
    // Flushed on each call, so a text without a line break shows at once.
    std::fflush(stdout);
}

log_sink current_sink = write_stdout;
void* current_ctx = nullptr;

}  // namespace

void set_log_sink(log_sink sink, void* ctx) {
    current_sink = sink ? sink : write_stdout;
    current_ctx = sink ? ctx : nullptr;
}

void discard_log(void*, const char*, std::size_t) {}

void log_write(const char* fmt, ...) {
    char small[512];
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf uses up args; a second pass over a long text needs its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    // n leaves out the terminating null: 511 characters still fit in small, 512 would be cut and
    // take the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(copy);
        current_sink(current_ctx, small, static_cast<std::size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    va_end(copy);
    // The length passed excludes the null that big has room for.
    current_sink(current_ctx, big.data(), static_cast<std::size_t>(n));
}
