// The members by which JSON output states an instant and the clock it was
// read on: the recorder's pts, the operator's date text, the true instant
// in UTC and in the text zone, the recorder's own reading, the zone and the
// clock offset.
#pragma once

#include <cstdint>
#include <string>

class json_writer;

// NAME_utc and NAME_local: the true instant of pts as ISO 8601 with
// milliseconds, in UTC ("...Z") and in the text zone with its offset.
void iso_members(json_writer& j, const std::string& name, uint64_t pts);
// NAME_pts (the recorder's pts), NAME (format_pts_text), NAME_utc,
// NAME_local, and NAME_recorder: the recorder's clock reading of pts in the
// text zone with its offset.
void instant_members(json_writer& j, const std::string& name, uint64_t pts);
// "time_zone" (the text zone's name) and "clock_offset" (clock_offset_text).
void clock_members(json_writer& j);
