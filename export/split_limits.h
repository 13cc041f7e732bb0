// The limits of --split-size and --split-duration as typed: sizes with the
// unit suffixes ffmpeg takes (K, M, G, T powers of 1000, Ki, Mi, Gi, Ti of
// 1024), durations as 30m, 1h30m, 90s, 1500ms or [HH:]MM:SS[.mmm].
#pragma once

#include <cstdint>
#include <string>

// Bytes of a size text ("4G" = 4000000000, "700Mi", "123456"); false for
// a malformed text, 0 or more than 64 bits hold.
bool parse_size_text(const std::string& text, uint64_t& bytes);
// Milliseconds of a duration text; false for a malformed text or 0.
bool parse_duration_text(const std::string& text, uint64_t& ms);
