// What the fuzz entries share: the check that aborts with a message, and
// the per-process temporary file an input is written to when the code
// under test reads files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/platform.h"

// Aborts with "<area> invariant broken: <what>" unless ok.
inline void fuzz_check(bool ok, const char* area, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "%s invariant broken: %s\n", area, what);
    std::abort();
}

// One file per process, so parallel fuzzing jobs do not share it. Never
// destroyed, so that the exit handler that removes it can still name it.
inline const std::filesystem::path& fuzz_input_path() {
    static const std::filesystem::path* path = [] {
        auto* p =
            new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("rec2mp4_fuzz_" + std::to_string(::getpid()) + ".bin"));
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(fuzz_input_path(), ec);
        });
        return p;
    }();
    return *path;
}

// Writes the input to fuzz_input_path(); false when that fails.
inline bool write_fuzz_input(const uint8_t* data, size_t size) {
    int err = 0;
    std::FILE* f = platform::open_stream(fuzz_input_path(), "wb", err);
    if (!f)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return (std::fclose(f) == 0) && ok;
}
