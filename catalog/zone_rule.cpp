// POSIX TZ texts: the reader and the offset they give at an instant.
#include "catalog/zone_rule.h"

#include <algorithm>
#include <cctype>

#include "catalog/civil_date.h"

namespace {

// A reading position in the text.
struct cursor {
    std::string_view s;
    std::size_t i = 0;
    bool at(char c) const { return i < s.size() && s[i] == c; }
    bool take(char c) {
        if (!at(c))
            return false;
        ++i;
        return true;
    }
    bool digit() const { return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); }
    bool done() const { return i == s.size(); }
};

// A zone abbreviation: three or more letters, or <...> of letters, digits,
// '+' and '-'.
bool read_name(cursor& c) {
    if (c.take('<')) {
        const std::size_t from = c.i;
        while (c.i < c.s.size() && c.s[c.i] != '>') {
            const auto ch = static_cast<unsigned char>(c.s[c.i]);
            if (!std::isalnum(ch) && ch != '+' && ch != '-')
                return false;
            ++c.i;
        }
        return c.i - from >= 3 && c.take('>');
    }
    const std::size_t from = c.i;
    while (c.i < c.s.size() && std::isalpha(static_cast<unsigned char>(c.s[c.i])))
        ++c.i;
    return c.i - from >= 3;
}

// Up to max_digits decimal digits (at least one), at most limit.
bool read_number(cursor& c, int max_digits, int limit, int& value) {
    if (!c.digit())
        return false;
    value = 0;
    for (int n = 0; n < max_digits && c.digit(); ++n)
        value = value * 10 + (c.s[c.i++] - '0');
    return value <= limit;
}

// [+-]hh[:mm[:ss]] in seconds, hours at most max_hours.
bool read_hms(cursor& c, int max_hours, int32_t& seconds) {
    const bool negative = c.take('-');
    if (!negative)
        c.take('+');
    int h = 0, m = 0, s = 0;
    if (!read_number(c, 3, max_hours, h))
        return false;
    if (c.take(':')) {
        if (!read_number(c, 2, 59, m))
            return false;
        if (c.take(':') && !read_number(c, 2, 59, s))
            return false;
    }
    seconds = (h * 3600 + m * 60 + s) * (negative ? -1 : 1);
    return true;
}

bool read_rule_day(cursor& c, zone_rule_day& d) {
    if (c.take('M')) {
        d.form = zone_rule_day::kind::month_week_day;
        if (!read_number(c, 2, 12, d.month) || d.month < 1 || !c.take('.') ||
            !read_number(c, 1, 5, d.week) || d.week < 1 || !c.take('.') ||
            !read_number(c, 1, 6, d.day))
            return false;
    } else if (c.take('J')) {
        d.form = zone_rule_day::kind::julian_no_leap;
        if (!read_number(c, 3, 365, d.day) || d.day < 1)
            return false;
    } else {
        d.form = zone_rule_day::kind::zero_based;
        if (!read_number(c, 3, 365, d.day))
            return false;
    }
    d.time = 7200;
    // Times run from -167 to 167 hours (the extension of TZif version 3).
    return !c.take('/') || read_hms(c, 167, d.time);
}

bool is_leap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days since 1970-01-01 of the rule's day in that year.
int64_t rule_day(const zone_rule_day& d, int64_t year) {
    const int64_t jan1 = days_from_civil(year, 1, 1);
    switch (d.form) {
        case zone_rule_day::kind::julian_no_leap:
            return jan1 + d.day - 1 + (is_leap(year) && d.day >= 60 ? 1 : 0);
        case zone_rule_day::kind::zero_based:
            return jan1 + d.day;
        case zone_rule_day::kind::month_week_day:
            break;
    }
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int length = month_days[d.month - 1] + (d.month == 2 && is_leap(year) ? 1 : 0);
    const int64_t first = days_from_civil(year, d.month, 1);
    int day_of_month = 1 + (d.day - weekday_of_days(first) + 7) % 7 + 7 * (d.week - 1);
    while (day_of_month > length)
        day_of_month -= 7;
    return first + day_of_month - 1;
}

}  // namespace

bool parse_zone_rule(std::string_view text, zone_rule& out) {
    cursor c{text};
    zone_rule r;
    int32_t posix_offset = 0;  // POSIX counts hours west of UTC
    if (!read_name(c) || !read_hms(c, 24, posix_offset))
        return false;
    r.std_offset = -posix_offset;
    if (c.done()) {
        out = r;
        return true;
    }
    if (!read_name(c))
        return false;
    r.has_dst = true;
    r.dst_offset = r.std_offset + 3600;
    if (!c.at(',') && !c.done()) {
        if (!read_hms(c, 24, posix_offset))
            return false;
        r.dst_offset = -posix_offset;
    }
    if (c.done()) {
        // No rule given: the rule POSIX leaves to the implementation, the
        // one of the United States since 2007.
        r.dst_start = {zone_rule_day::kind::month_week_day, 0, 3, 2, 7200};
        r.dst_end = {zone_rule_day::kind::month_week_day, 0, 11, 1, 7200};
        out = r;
        return true;
    }
    if (!c.take(',') || !read_rule_day(c, r.dst_start) || !c.take(',') ||
        !read_rule_day(c, r.dst_end) || !c.done())
        return false;
    out = r;
    return true;
}

zone_offset_type zone_rule_at(const zone_rule& rule, int64_t seconds) {
    const zone_offset_type standard{rule.std_offset, false};
    std::tm t{};
    if (!rule.has_dst || !utc_fields(seconds, t))
        return standard;
    const int64_t year = static_cast<int64_t>(t.tm_year) + 1900;
    // The changes of the year before, this year and the next, in order:
    // the last one at or before the instant decides, whichever hemisphere
    // the zone lies in and however near a change falls to New Year.
    struct change {
        int64_t at;
        bool dst;
    };
    change changes[6];
    int n = 0;
    for (int64_t y = year - 1; y <= year + 1; ++y) {
        changes[n++] = {rule_day(rule.dst_start, y) * 86400 + rule.dst_start.time - rule.std_offset,
                        true};
        changes[n++] = {rule_day(rule.dst_end, y) * 86400 + rule.dst_end.time - rule.dst_offset,
                        false};
    }
    // A start that falls on the instant of an end wins: "0/0,J365/25" is
    // summer time all year.
    std::sort(changes, changes + n, [](const change& a, const change& b) {
        return a.at != b.at ? a.at < b.at : !a.dst && b.dst;
    });
    bool dst = !changes[0].dst;
    for (const change& ch : changes) {
        if (ch.at <= seconds)
            dst = ch.dst;
    }
    return dst ? zone_offset_type{rule.dst_offset, true} : standard;
}
