// The rule of a time zone as a POSIX TZ text ("GMT0BST,M3.5.0/1,M10.5.0"):
// a standard offset and, where the zone keeps summer time, a second offset
// with the days and times on which it starts and ends each year. TZif
// files carry one as their footer, for the instants past their last
// transition.
#pragma once

#include <cstdint>
#include <string_view>

// A day of the year on which the offset changes, and the local time of day
// (seconds, may be negative or past 24 hours) at which it does.
struct zone_rule_day {
    enum class kind { julian_no_leap, zero_based, month_week_day };
    kind form = kind::month_week_day;
    int day = 0;    // Jn: 1 to 365; n: 0 to 365; M: weekday 0 (Sunday) to 6
    int month = 0;  // M: 1 to 12
    int week = 0;   // M: 1 to 5, 5 the last such weekday of the month
    int32_t time = 7200;
};

// An offset east of UTC in seconds, and whether it is summer time.
struct zone_offset_type {
    int32_t offset = 0;
    bool dst = false;
};

struct zone_rule {
    int32_t std_offset = 0;  // seconds east of UTC
    bool has_dst = false;
    int32_t dst_offset = 0;
    zone_rule_day dst_start;  // reckoned in standard time
    zone_rule_day dst_end;    // reckoned in summer time
};

// Reads a TZ text; false when it is not one (a lone name without an
// offset, an offset past 24 hours, a rule day out of range, ...).
bool parse_zone_rule(std::string_view text, zone_rule& out);

// The offset that the rule gives at an instant.
zone_offset_type zone_rule_at(const zone_rule& rule, int64_t seconds);
