// Diagnostic log lines: printf-style texts, written as they are (no line
// break added), to standard output unless a sink has been installed.
#pragma once

#include <cstddef>

// Receives every formatted log text; ctx is the pointer given to set_log_sink.
using log_sink = void (*)(void* ctx, const char* text, std::size_t len);

// Installs a sink; nullptr restores the default (standard output).
void set_log_sink(log_sink sink, void* ctx);

// A sink that drops everything.
void discard_log(void* ctx, const char* text, std::size_t len);

// Formats like printf and hands the text to the current sink.
void log_write(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
