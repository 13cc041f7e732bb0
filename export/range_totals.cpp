// The catalogue's GOP indexes summed over a span of time.
#include "export/range_totals.h"

#include <algorithm>

#include "catalog/record_catalog.h"
#include "storage/record_format.h"

range_totals index_totals(uint64_t from_pts, uint64_t to_pts) {
    range_totals t;
    for (const auto& f : record_catalog) {
        if (!f->gop_index || f->total_end_pts <= from_pts || f->total_start_pts > to_pts)
            continue;
        const uint64_t gops_before = t.gops;
        for (int32_t i = 0; i < f->gop_count; ++i) {
            const gop_index_entry& e = f->gop_index[static_cast<size_t>(i)];
            if (e.stream_id != main_stream_id || (e.flags & gop_flag_invalid) != 0 ||
                e.pts < from_pts || e.pts > to_pts) {
                continue;
            }
            ++t.gops;
            t.covered_ms += e.duration;
            // read_frame reads no more than frame_len of a GOP.
            t.bytes += std::min(e.data_len, e.frame_len);
        }
        if (t.gops > gops_before)
            ++t.files;
    }
    return t;
}
