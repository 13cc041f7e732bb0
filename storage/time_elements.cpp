// add_time_element: folds a stream's GOPs, in file order, into contiguous
// recorded ranges and refuses a GOP that does not start after the last one.
#include <string>

#include "common/log.h"
#include "storage/file_storage.h"

namespace {

// Builds a list of recorded ranges one GOP at a time: each accepted GOP opens a new range or
// extends the last one. Only the last range is compared, so GOPs must come in ascending pts. An
// invalid GOP adds nothing but sets force_start, which outlives the call and makes the next valid
// GOP open a range.
time_element element_from(uint64_t pts, uint64_t end, uint32_t tag, uint8_t flags) {
    time_element e;
    e.start = pts;
    e.end = end;
    e.tag = tag;
    e.flags = flags;
    return e;
}

}  // namespace

// Returns false only for a GOP out of order; a skipped invalid GOP returns true and leaves the
// list as it was.
bool file_storage::add_time_element(std::vector<time_element>& list, uint64_t pts,
                                    uint16_t duration, uint32_t tag, uint8_t flags,
                                    uint8_t is_recover) {
    const uint64_t end = pts + duration;
    const bool invalid = (flags & gop_flag_invalid) != 0;

    if (list.empty()) {
        if (invalid) {
            force_start = true;
            log_write("file_storage add_time_element, found invalid pts[%llu, %u]",
                      static_cast<unsigned long long>(pts), static_cast<unsigned>(duration));
            return true;
        }
        time_element e = element_from(pts, end, tag, flags);
        if (force_start) {
            e.flags = static_cast<uint8_t>(e.flags | gop_flag_start);
            log_write("file_storage add_time_element, force make start");
        }
        list.push_back(e);
        log_write("file_storage add_time_element, first [%llu, %llu]",
                  static_cast<unsigned long long>(e.start), static_cast<unsigned long long>(e.end));
        force_start = false;
        return true;
    }

    time_element& last = list.back();
    // Refusal comes before the invalid test: an invalid GOP out of order is
    // still out of order.
    if (pts <= last.end) {
        log_write(
            "file_storage add_time_element, file_path[%s] pts[%llu] <= last_end[%llu] "
            "range[%llu, %llu] is_recover[%d]",
            platform::path_text(file_path).c_str(), static_cast<unsigned long long>(pts),
            static_cast<unsigned long long>(last.end),
            static_cast<unsigned long long>(total_start_pts),
            static_cast<unsigned long long>(total_end_pts), is_recover);
        return false;
    }
    if (invalid) {
        // last.end stays put, so the skipped GOP's time is not counted as recorded.
        force_start = true;
        log_write("file_storage add_time_element, found invalid 2");
        return true;
    }
    // A real start flag also settles a pending break, so the following GOP is not split off again.
    if (flags & gop_flag_start) {
        list.push_back(element_from(pts, end, tag, flags));
        force_start = false;
        return true;
    }
    if (force_start) {
        list.push_back(element_from(pts, end, tag, static_cast<uint8_t>(flags | gop_flag_start)));
        log_write("file_storage add_time_element, force make start 3");
        force_start = false;
        return true;
    }
    // A zero tag keeps the range's earlier one; otherwise the latest tag wins.
    if (tag != 0)
        last.tag = tag;
    // One carried GOP marks the whole range.
    if (flags & gop_flag_carried)
        last.flags = static_cast<uint8_t>(last.flags | gop_flag_carried);
    // A gap in pts alone does not split a range: with last.end 1999, a plain GOP at 60000 lasting
    // 999 stretches it to 60999.
    last.end = end;
    return true;
}
