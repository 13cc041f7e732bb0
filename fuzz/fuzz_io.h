// Pieces of the in-memory and position-only files the fuzz targets give
// the MP4 writer: gather writes as one write per part, and disk space
// reserved by doing nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "mp4/mp4_writer.h"

// A gather write through `write`, part by part; the writer never hands
// over more parts than mp4_io_max_parts.
template <int (*write)(void*, const void*, uint64_t)>
int write_each_part(void* file, const mp4_io_part* parts, size_t count) {
    fuzz_check(count <= mp4_io_max_parts, "mp4 io", "more parts than a gather write takes");
    for (size_t i = 0; i < count; ++i) {
        if (const int rc = write(file, parts[i].data, parts[i].bytes))
            return rc;
    }
    return 0;
}

inline int reserve_nothing(void*, uint64_t, uint64_t) {
    return 0;
}
