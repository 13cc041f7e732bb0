// The recorder's clock offset as the operator gives it: how far its clock
// ran ahead of true time, "+HH:MM:SS[.mmm]" or "-HH:MM:SS[.mmm]" (negative
// when it ran behind).
#pragma once

#include <cstdint>
#include <string>

// The offset in ms; false when the text is not of that form (hours of
// one to six digits, minutes and seconds of two below 60, milliseconds of
// three; the sign may be left out for an offset ahead).
bool parse_clock_offset(const std::string& text, int64_t& ms);
// "+00:00:10.000", "-01:30:00.250".
std::string clock_offset_text(int64_t ms);
