// Conversions between pts (ms since the epoch, UTC) and the date texts that
// the operator sees and types, in the text zone (the machine's own unless a
// front end chose another) and, for the texts the operator reads and
// types, on the true clock: a recorder whose clock ran ahead of true time
// by the clock offset recorded pts p at the true instant p - offset. Texts
// written into an output (its file name, date tags and clock cues) stay on
// the recorder's clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "catalog/time_zone.h"

// The zone every date text is read and shown in; the machine's zone until
// set. Set before the catalogue is loaded: rows keep the texts they got.
void set_text_zone(const time_zone& zone);
const time_zone& text_zone();
// How far the recorder's clock ran ahead of true time in ms (negative when
// it ran behind); 0 until set.
void set_clock_offset(int64_t ms);
int64_t clock_offset();
// The recorder's pts of a true instant in ms (true_ms + the clock offset);
// false when that lies before the epoch or past 64 bits.
bool recorder_pts_of(int64_t true_ms, uint64_t& pts);
// The true instant in ms of a recorder's pts (pts - the clock offset).
int64_t true_ms_of(uint64_t pts);

// "%d-%02d-%02d %02d:%02d:%02d" of the true instant in the text zone,
// whole seconds.
std::string format_pts_text(uint64_t pts);
// The same on the recorder's own clock: the texts inside an output.
std::string format_recorder_text(uint64_t pts);
// Seconds since the epoch of a "YYYY-MM-DD HH:MM:SS" read in the text zone
// (fields of one or more digits, white space before them and after the
// time allowed), or 0 for every invalid text. Whole seconds of true time:
// recorder_pts_of(seconds * 1000) is the recorder's pts. A text is only
// taken when every field is in range (month 1-12, day within its month,
// hour 0-23, minute and second 0-59) and nothing but white space follows
// it; then fault, when given, names what is wrong: "month 21", "'xyz'
// after the time".
int64_t parse_time_text(const std::string& text, std::string* fault = nullptr);
// A date text as the command line takes it: "YYYY-MM-DD HH:MM:SS" or ISO
// 8601 "YYYY-MM-DDTHH:MM:SS", with the fields and the faults of
// parse_time_text, either followed by a zone, "Z" or "+HH:MM" / "-HH:MM"
// (at most 18 hours), which names the instant: also the second pass
// through an hour the clocks went back over. Without a zone the text is
// local time in the text zone and must name exactly one instant; fault
// names both instants of an ambiguous one ("2021-11-07 01:30:00 is
// ambiguous: 2021-11-07T01:30:00-04:00 or 2021-11-07T01:30:00-05:00 (give
// the offset)") and those either side of a time the clocks skipped
// ("2021-03-14 02:30:00 was skipped when the clocks went forward; the
// instants either side are 2021-03-14T01:59:59-05:00 and
// 2021-03-14T03:00:00-04:00"). Seconds since the epoch of true time, or 0.
int64_t parse_instant_text(const std::string& text, std::string* fault = nullptr);
// date + ' ' + time, at most 511 characters.
std::string join_date_time(const std::string& date, const std::string& time);
// The halves on either side of the first blank.
void split_date_text(const std::string& text, std::string& date_half, std::string& time_half);
// "%04d%02d%02d_%02d%02d%02d_%03d.mp4" of the start instant on the
// recorder's clock in the text zone.
std::string make_export_file_name(uint64_t pts);
// ISO 8601 of the instant on the recorder's clock in the text zone with
// its UTC offset, whole seconds: "2021-12-08T10:00:00+0800". The zero date
// with "+0000" when the instant cannot be broken down.
std::string format_iso_local_text(uint64_t pts);
// ISO 8601 in UTC, whole seconds: "2021-12-08T02:00:00Z". Every pts has one.
std::string format_iso_utc_text(uint64_t pts);
// The machine's zone's offset from UTC at that instant as "+HHMM" / "-HHMM".
std::string utc_offset_text(uint64_t pts);
// ISO 8601 with milliseconds of an instant in ms since the epoch: in UTC
// ("2021-12-08T02:00:00.123Z"), and in the text zone with its offset
// ("2021-12-08T10:00:00.123+08:00"; the zero date with "+00:00" when the
// zone cannot tell it).
std::string format_iso_utc_ms(int64_t ms);
std::string format_iso_zone_ms(int64_t ms);
// The text zone's offset at an instant as the window shows it beside a
// typed range: "UTC+08:00", "UTC-05:00", "UTC+00:00".
std::string zone_label(uint64_t pts);
// "%d.%03d" of end - start taken as a signed 32-bit millisecond count.
std::string duration_text(uint64_t start_pts, uint64_t end_pts);
// "%dsec" of end - start seconds as a signed 32-bit number.
std::string range_label(int64_t start_seconds, int64_t end_seconds);

// format_pts_text and make_export_file_name of broken-down local fields.
// local is nullptr for an instant that the zone cannot break down (a
// time_t too narrow for it, a year past the calendar fields' range): the
// date text is then "0000-00-00 00:00:00" and the file name
// "00000000_000000_%03d.mp4".
std::string format_local_date_text(const std::tm* local);
std::string format_local_export_file_name(const std::tm* local, int ms);
