// Log capture for tests: every log text while a capture is alive.
#pragma once

#include <cstddef>
#include <string>

#include "common/log.h"

// Collects every log text while alive; afterwards `after` is the sink
// (nullptr: the default, standard output).
struct log_capture {
    std::string text;
    explicit log_capture(log_sink after = nullptr) : after_(after) { set_log_sink(append, this); }
    ~log_capture() { set_log_sink(after_, nullptr); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;
    bool has(const std::string& line) const { return text.find(line) != std::string::npos; }
    void clear() { text.clear(); }

  private:
    static void append(void* ctx, const char* t, std::size_t n) {
        static_cast<log_capture*>(ctx)->text.append(t, n);
    }
    log_sink after_;
};
