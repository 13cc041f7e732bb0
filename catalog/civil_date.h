// The proleptic Gregorian calendar in arithmetic alone: day counts of
// civil dates and back, and calendar fields read as UTC. No zone and no
// system call; the zones and the date texts build on it.
#pragma once

#include <cstdint>
#include <ctime>

// Days since 1970-01-01 of a civil date (month 1 to 12, day 1 to 31).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// Calendar fields of seconds since the epoch read as UTC (tm_wday and
// tm_yday included); false when the year does not fit tm_year.
bool utc_fields(int64_t seconds, std::tm& out);

// Seconds since the epoch of calendar fields read as UTC. Fields out of
// their usual ranges are carried as mktime carries them: month 13 is
// January of the next year, day 0 the last day of the month before, hour
// 24 midnight of the next day.
int64_t fields_as_utc_seconds(const std::tm& fields);

// Day of the week (0 Sunday) of a day count since 1970-01-01.
int weekday_of_days(int64_t days);
