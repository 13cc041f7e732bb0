// The sample-time rule.
#include "export/sample_time.h"

#include "common/log.h"

// Advances a track's output clock by one frame, with last_pts and sample_time as the state the
// caller carries from call to call.
bool next_sample_time(uint64_t pts, uint64_t& last_pts, uint64_t& sample_time,
                      const char* rollback_text, const std::string& sid, bool keep_gaps) {
    if (pts < last_pts) {
        log_write(rollback_text, static_cast<unsigned long long>(pts),
                  static_cast<unsigned long long>(last_pts - pts), sid.c_str());
        // Makes delta 0, so the frame takes the 60 ms step; otherwise the unsigned subtraction
        // would wrap.
        last_pts = pts;
    }
    const uint64_t delta = pts - last_pts;
    const bool gap = delta >= closed_gap_min_ms;
    const bool closed = gap && (!keep_gaps || delta > kept_gap_max_ms);
    sample_time += delta == 0 ? 60 : closed ? closed_gap_step_ms : delta;
    last_pts = pts;
    return gap;
}
