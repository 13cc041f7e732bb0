// Conversions between pts (ms since the epoch, UTC) and the local date
// texts that the operator sees and types.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// "%d-%02d-%02d %02d:%02d:%02d" in local time, whole seconds.
std::string format_pts_text(uint64_t pts);
// Seconds since the epoch of a local "YYYY-MM-DD HH:MM:SS" (fields of one
// or more digits, white space before them and after the time allowed), or
// 0 for every invalid text. A text is only taken when every field is in
// range (month 1-12, day within its month, hour 0-23, minute and second
// 0-59) and nothing but white space follows it; then fault, when given,
// names what is wrong: "month 21", "'xyz' after the time".
int64_t parse_time_text(const std::string& text, std::string* fault = nullptr);
// date + ' ' + time, at most 511 characters.
std::string join_date_time(const std::string& date, const std::string& time);
// The halves on either side of the first blank.
void split_date_text(const std::string& text, std::string& date_half, std::string& time_half);
// "%04d%02d%02d_%02d%02d%02d_%03d.mp4" of the local start instant.
std::string make_export_file_name(uint64_t pts);
// ISO 8601 of the local instant with its UTC offset, whole seconds:
// "2021-12-08T10:00:00+0800". The zero date with "+0000" when the instant
// cannot be broken down.
std::string format_iso_local_text(uint64_t pts);
// ISO 8601 in UTC, whole seconds: "2021-12-08T02:00:00Z". Every pts has one.
std::string format_iso_utc_text(uint64_t pts);
// The local zone's offset from UTC at that instant as "+HHMM" / "-HHMM".
std::string utc_offset_text(uint64_t pts);
// "%d.%03d" of end - start taken as a signed 32-bit millisecond count.
std::string duration_text(uint64_t start_pts, uint64_t end_pts);
// "%dsec" of end - start seconds as a signed 32-bit number.
std::string range_label(int64_t start_seconds, int64_t end_seconds);

// format_pts_text and make_export_file_name of broken-down local fields. local is nullptr for an
// instant that localtime_r cannot break down (a time_t too narrow for it, a
// year past the calendar fields' range): the date text is then
// "0000-00-00 00:00:00" and the file name "00000000_000000_%03d.mp4".
std::string format_local_date_text(const std::tm* local);
std::string format_local_export_file_name(const std::tm* local, int ms);
