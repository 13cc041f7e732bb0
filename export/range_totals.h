// What the catalogue's GOP indexes hold of the exported stream for a span
// of time: its valid GOPs, the recorded time they cover and their bytes,
// files that overlap each counting.
#pragma once

#include <cstdint>

struct range_totals {
    uint64_t files = 0;  // that hold a GOP of the span
    uint64_t gops = 0;
    uint64_t covered_ms = 0;  // the GOPs' durations
    uint64_t bytes = 0;       // of frames, as read_frame reads them
};

// Over the GOPs whose pts lies in [from_pts, to_pts].
range_totals index_totals(uint64_t from_pts, uint64_t to_pts);
