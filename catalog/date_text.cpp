// Date texts: pts to text, text to seconds, the two edit halves,
// durations, range labels and the export file names, in the text zone and
// on the true clock or the recorder's.
#include "catalog/date_text.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>

#include "catalog/civil_date.h"

namespace {

time_zone& zone_slot() {
    static time_zone zone;
    return zone;
}

int64_t offset_ms = 0;

int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The fields of an instant in a zone; nullptr when it cannot be broken
// down (a time_t too narrow for it, or a year the zone cannot tell).
const std::tm* zone_fields(const time_zone& zone, int64_t seconds, std::tm& out) {
    if (seconds > static_cast<int64_t>(std::numeric_limits<std::time_t>::max()) ||
        seconds < static_cast<int64_t>(std::numeric_limits<std::time_t>::min()))
        return nullptr;
    return zone.local_fields(seconds, out) ? &out : nullptr;
}

// The fields of pts / 1000 on the recorder's clock.
const std::tm* recorder_fields(uint64_t pts, std::tm& out) {
    return zone_fields(text_zone(), static_cast<int64_t>(pts / 1000), out);
}

// The fields of the true instant of pts; nullptr before the epoch too.
// Unsigned, so that every pts keeps its text when there is no offset.
const std::tm* true_fields(uint64_t pts, std::tm& out) {
    const uint64_t magnitude =
        offset_ms < 0 ? 0 - static_cast<uint64_t>(offset_ms) : static_cast<uint64_t>(offset_ms);
    if (offset_ms >= 0 ? pts < magnitude : pts > UINT64_MAX - magnitude)
        return nullptr;
    const uint64_t ms = offset_ms >= 0 ? pts - magnitude : pts + magnitude;
    return zone_fields(text_zone(), static_cast<int64_t>(ms / 1000), out);
}

// The offset in seconds that broken-down fields of an instant show; 0 when
// there are none.
int64_t offset_of_fields(int64_t seconds, const std::tm* local) {
    return local ? fields_as_utc_seconds(*local) - seconds : 0;
}

// "YYYY-MM-DDTHH:MM:SS" + fraction + zone, the zero date without fields.
std::string iso_text(const std::tm* fields, const char* fraction, const std::string& zone) {
    char buf[96];
    if (!fields) {
        std::snprintf(buf, sizeof buf, "0000-00-00T00:00:00%s%s", fraction, zone.c_str());
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s%s", fields->tm_year + 1900,
                  fields->tm_mon + 1, fields->tm_mday, fields->tm_hour, fields->tm_min,
                  fields->tm_sec, fraction, zone.c_str());
    return buf;
}

// One "%d" conversion of the formatted-input scanner: leading white space,
// an optional sign, at least one digit. A number that does not fit an int
// counts as a failed conversion (the scanner's own result would be undefined).
bool scan_int(const char*& p, int& value) {
    const char* s = p;
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return false;
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        v = v * 10 + (*s - '0');
        if (v > static_cast<long long>(INT_MAX) + 1)
            return false;
        ++s;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    p = s;
    return true;
}

bool scan_literal(const char*& p, char c) {
    if (*p != c)
        return false;
    ++p;
    return true;
}

void skip_space(const char*& p) {
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
}

// The pattern "%d-%d-%d %d:%d:%d", or with iso "%d-%d-%dT%d:%d:%d" as
// well; false unless all six numbers are read. end is left where the text
// after them begins.
bool scan_date_time(const char* p, int (&v)[6], const char*& end, bool iso = false) {
    const auto date_time_separator = [iso](const char*& q) {
        if (!(iso && scan_literal(q, 'T')))
            skip_space(q);
        return true;
    };
    const bool read = scan_int(p, v[0]) && scan_literal(p, '-') && scan_int(p, v[1]) &&
                      scan_literal(p, '-') && scan_int(p, v[2]) && date_time_separator(p) &&
                      scan_int(p, v[3]) && scan_literal(p, ':') && scan_int(p, v[4]) &&
                      scan_literal(p, ':') && scan_int(p, v[5]);
    end = p;
    return read;
}

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// The first field out of its range ("month 21"); empty when the fields
// make a calendar date and time.
std::string fields_fault(const int (&v)[6]) {
    struct field {
        const char* name;
        int value;
        int low;
        int high;
    };
    const bool month_ok = v[1] >= 1 && v[1] <= 12;
    const field fields[] = {
        {"month", v[1], 1, 12},
        {"day", v[2], 1, month_ok ? days_in_month(v[0], v[1]) : 31},
        {"hour", v[3], 0, 23},
        {"minute", v[4], 0, 59},
        {"second", v[5], 0, 59},
    };
    for (const field& f : fields) {
        if (f.value < f.low || f.value > f.high)
            return std::string(f.name) + " " + std::to_string(f.value);
    }
    return "";
}

// Text after the time other than white space: "'xyz' after the time".
std::string rest_fault(const char* rest) {
    skip_space(rest);
    if (*rest != '\0')
        return "'" + std::string(rest) + "' after the time";
    return "";
}

// The calendar fields of six scanned numbers; false when the year or the
// month would not fit them.
bool fields_of(const int (&v)[6], std::tm& tm) {
    // Year and month are shifted in 64 bits: an int at its limit must not overflow.
    const long long year = static_cast<long long>(v[0]) - 1900;
    const long long month = static_cast<long long>(v[1]) - 1;
    if (year < INT_MIN || month < INT_MIN)
        return false;
    tm = std::tm{};
    tm.tm_year = static_cast<int>(year);
    tm.tm_mon = static_cast<int>(month);
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    tm.tm_isdst = -1;  // the zone's rules decide, so a date text converts back to its pts
    return true;
}

// "Z" or "+HH:MM" / "-HH:MM" (at most 18 hours) at p: the offset east of
// UTC in seconds, p moved past it. False, p unmoved, when p holds none.
bool scan_zone(const char*& p, int32_t& offset) {
    if (*p == 'Z') {
        offset = 0;
        ++p;
        return true;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if ((p[0] != '+' && p[0] != '-') || !digit(p[1]) || !digit(p[2]) || p[3] != ':' ||
        !digit(p[4]) || !digit(p[5]))
        return false;
    const int hours = (p[1] - '0') * 10 + (p[2] - '0');
    const int minutes = (p[4] - '0') * 10 + (p[5] - '0');
    if (hours > 18 || minutes > 59 || (hours == 18 && minutes > 0))
        return false;
    offset = (hours * 3600 + minutes * 60) * (p[0] == '-' ? -1 : 1);
    p += 6;
    return true;
}

// ISO 8601 of an instant in the text zone with its offset, whole seconds:
// "2021-11-07T01:30:00-04:00".
std::string iso_zone_text(int64_t seconds) {
    std::tm tm{};
    const std::tm* local = zone_fields(text_zone(), seconds, tm);
    return iso_text(local, "", offset_text(static_cast<int32_t>(offset_of_fields(seconds, local))));
}

// Why local fields in the text zone name no single instant, when the
// clocks made them ambiguous or skipped them; empty otherwise.
std::string local_time_fault(const std::tm& fields, const std::string& text) {
    const time_zone& zone = text_zone();
    int64_t found[2] = {};
    const int n = zone.instants_of(fields, found);
    if (n == 2) {
        return text + " is ambiguous: " + iso_zone_text(found[0]) + " or " +
               iso_zone_text(found[1]) + " (give the offset)";
    }
    if (n == 1)
        return "";
    // Skipped when the clocks went forward: the change lies between the
    // time read with the offset after it and read with the one before.
    const int64_t local = fields_as_utc_seconds(fields);
    int32_t before = 0, after = 0;
    if (!zone.offset_at(local - 86400, before) || !zone.offset_at(local + 86400, after) ||
        after <= before)
        return "";
    int64_t lo = local - after;   // still with the offset before the change
    int64_t hi = local - before;  // already with the offset after it
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        int32_t o = 0;
        (zone.offset_at(mid, o) && o == before ? lo : hi) = mid;
    }
    return text + " was skipped when the clocks went forward; the instants either side are " +
           iso_zone_text(hi - 1) + " and " + iso_zone_text(hi);
}

}  // namespace

std::string format_local_date_text(const std::tm* local) {
    // The zero date: it keeps the shape of a date text, its column width and
    // the blank between the halves, matches the zeros of the file name, and
    // parse_time_text rejects it (month 0, day 0 of year 0 lies before 1970).
    if (!local)
        return "0000-00-00 00:00:00";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", local->tm_year + 1900,
                  local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
    return buf;
}

void set_text_zone(const time_zone& zone) {
    zone_slot() = zone;
}

const time_zone& text_zone() {
    return zone_slot();
}

void set_clock_offset(int64_t ms) {
    offset_ms = ms;
}

int64_t clock_offset() {
    return offset_ms;
}

bool recorder_pts_of(int64_t true_ms, uint64_t& pts) {
    if ((offset_ms > 0 && true_ms > std::numeric_limits<int64_t>::max() - offset_ms) ||
        true_ms + offset_ms < 0)
        return false;
    pts = static_cast<uint64_t>(true_ms + offset_ms);
    return true;
}

int64_t true_ms_of(uint64_t pts) {
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const int64_t p = static_cast<int64_t>(pts > max ? max : pts);
    if (offset_ms < 0 && p > std::numeric_limits<int64_t>::max() + offset_ms)
        return std::numeric_limits<int64_t>::max();
    return p - offset_ms;
}

std::string format_pts_text(uint64_t pts) {
    std::tm tm{};
    return format_local_date_text(true_fields(pts, tm));
}

std::string format_recorder_text(uint64_t pts) {
    std::tm tm{};
    return format_local_date_text(recorder_fields(pts, tm));
}

std::string format_iso_local_text(uint64_t pts) {
    std::tm tm{};
    const std::tm* local = recorder_fields(pts, tm);
    return iso_text(
        local, "",
        offset_text(static_cast<int32_t>(offset_of_fields(static_cast<int64_t>(pts / 1000), local)),
                    false));
}

std::string format_iso_utc_text(uint64_t pts) {
    std::tm utc{};
    const bool ok = utc_fields(static_cast<int64_t>(pts / 1000), utc);
    return iso_text(ok ? &utc : nullptr, "", "Z");
}

std::string utc_offset_text(uint64_t pts) {
    std::tm tm{};
    const auto seconds = static_cast<int64_t>(pts / 1000);
    return offset_text(
        static_cast<int32_t>(offset_of_fields(seconds, zone_fields(time_zone(), seconds, tm))),
        false);
}

std::string format_iso_utc_ms(int64_t ms) {
    const int64_t seconds = floor_div(ms, 1000);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms - seconds * 1000));
    std::tm utc{};
    return iso_text(utc_fields(seconds, utc) ? &utc : nullptr, fraction, "Z");
}

std::string format_iso_zone_ms(int64_t ms) {
    const int64_t seconds = floor_div(ms, 1000);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms - seconds * 1000));
    std::tm tm{};
    const std::tm* local = zone_fields(text_zone(), seconds, tm);
    return iso_text(local, fraction,
                    offset_text(static_cast<int32_t>(offset_of_fields(seconds, local))));
}

std::string zone_label(uint64_t pts) {
    int32_t offset = 0;
    text_zone().offset_at(static_cast<int64_t>(pts / 1000), offset);
    return "UTC" + offset_text(offset);
}

int64_t parse_time_text(const std::string& text, std::string* fault) {
    int v[6] = {};
    const char* end = nullptr;
    if (!scan_date_time(text.c_str(), v, end))
        return 0;
    std::string why = fields_fault(v);
    if (why.empty())
        why = rest_fault(end);
    if (!why.empty()) {
        if (fault)
            *fault = why;
        return 0;
    }
    std::tm tm{};
    if (!fields_of(v, tm))
        return 0;
    const int64_t t = text_zone().to_seconds(tm);
    // mktime's failure value -1 lies below 1 as well: the epoch itself and
    // everything before it are invalid too.
    if (t <= 0)
        return 0;
    return static_cast<int64_t>(t);
}

int64_t parse_instant_text(const std::string& text, std::string* fault) {
    int v[6] = {};
    const char* end = nullptr;
    if (!scan_date_time(text.c_str(), v, end, true))
        return 0;
    int32_t offset = 0;
    const bool zoned = scan_zone(end, offset);
    std::tm tm{};
    std::string why = fields_fault(v);
    if (why.empty() && !zoned && (*end == '+' || *end == '-' || *end == 'Z'))
        why = "malformed offset '" + std::string(end) + "' (Z, +HH:MM or -HH:MM)";
    if (why.empty())
        why = rest_fault(end);
    if (why.empty() && fields_of(v, tm) && !zoned)
        why = local_time_fault(tm, format_local_date_text(&tm));
    if (!why.empty()) {
        if (fault)
            *fault = why;
        return 0;
    }
    if (!fields_of(v, tm))
        return 0;
    const int64_t t = zoned ? fields_as_utc_seconds(tm) - offset : text_zone().to_seconds(tm);
    return t > 0 ? t : 0;
}

std::string join_date_time(const std::string& date, const std::string& time) {
    constexpr std::size_t limit = 511;
    std::string joined = date.substr(0, limit);
    if (joined.size() < limit)
        joined += ' ';
    joined += time.substr(0, limit - joined.size());
    return joined;
}

void split_date_text(const std::string& text, std::string& date_half, std::string& time_half) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        date_half = text;
        time_half.clear();
        return;
    }
    date_half = text.substr(0, blank);
    time_half = text.substr(blank + 1);
}

std::string format_local_export_file_name(const std::tm* local, int ms) {
    char buf[96];
    // Zeros for the date and time digits, as in the date text; the
    // milliseconds are kept.
    if (!local) {
        std::snprintf(buf, sizeof buf, "00000000_000000_%03d.mp4", ms);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d_%03d.mp4", local->tm_year + 1900,
                  local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec,
                  ms);
    return buf;
}

std::string make_export_file_name(uint64_t pts) {
    std::tm tm{};
    return format_local_export_file_name(recorder_fields(pts, tm), static_cast<int>(pts % 1000));
}

std::string duration_text(uint64_t start_pts, uint64_t end_pts) {
    // The difference wraps to 32 bits on purpose: the list shows what the
    // signed 32-bit count holds, negative or not.
    const auto ms = static_cast<int32_t>(static_cast<uint32_t>(end_pts - start_pts));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%03d", ms / 1000, ms % 1000);
    return buf;
}

std::string range_label(int64_t start_seconds, int64_t end_seconds) {
    const auto diff = static_cast<uint64_t>(end_seconds) - static_cast<uint64_t>(start_seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%dsec", static_cast<int32_t>(static_cast<uint32_t>(diff)));
    return buf;
}
