// The sample-time rule of every track: a sample's time in the output is
// the previous one's plus the distance between their recording times, with
// a frame on the same instant 60 ms on and a gap of closed_gap_min_ms or
// more closed to closed_gap_step_ms, unless gaps are kept (the sample
// before the gap then lasts as long as the gap, up to kept_gap_max_ms).
#pragma once

#include <cstdint>
#include <string>

constexpr uint64_t closed_gap_min_ms = 2000;
constexpr uint64_t closed_gap_step_ms = 100;
// The longest a sample lasts in a track (its duration is 32 bits of the
// writer's milliseconds, near 49.7 days): a gap kept longer than that
// cannot be held, and is closed as without keep_gaps.
constexpr uint64_t kept_gap_max_ms = UINT32_MAX;

// Moves sample_time on for a frame recorded at pts after one at last_pts
// (a pts before it is logged with rollback_text and counts as last_pts),
// then last_pts to pts; true when the two lie a gap apart (closed, or
// kept as it was with keep_gaps).
bool next_sample_time(uint64_t pts, uint64_t& last_pts, uint64_t& sample_time,
                      const char* rollback_text, const std::string& sid, bool keep_gaps = false);
