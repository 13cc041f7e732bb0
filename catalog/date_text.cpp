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

// The pattern "%d-%d-%d %d:%d:%d"; false unless all six numbers are read.
// end is left where the text after them begins.
bool scan_date_time(const char* p, int (&v)[6], const char*& end) {
    const bool read = scan_int(p, v[0]) && scan_literal(p, '-') && scan_int(p, v[1]) &&
                      scan_literal(p, '-') && scan_int(p, v[2]) &&
                      (skip_space(p), scan_int(p, v[3])) && scan_literal(p, ':') &&
                      scan_int(p, v[4]) && scan_literal(p, ':') && scan_int(p, v[5]);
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

// The first field out of its range ("month 21"), or text after the time
// ("'xyz' after the time"); empty when the fields make a calendar instant.
std::string date_fields_fault(const int (&v)[6], const char* rest) {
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
    skip_space(rest);
    if (*rest != '\0')
        return "'" + std::string(rest) + "' after the time";
    return "";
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
    if (const std::string why = date_fields_fault(v, end); !why.empty()) {
        if (fault)
            *fault = why;
        return 0;
    }
    // Year and month are shifted in 64 bits: an int at its limit must not overflow.
    const long long year = static_cast<long long>(v[0]) - 1900;
    const long long month = static_cast<long long>(v[1]) - 1;
    if (year < INT_MIN || month < INT_MIN)
        return 0;
    std::tm tm{};
    tm.tm_year = static_cast<int>(year);
    tm.tm_mon = static_cast<int>(month);
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    tm.tm_isdst = -1;  // the zone's rules decide, so a date text converts back to its pts
    const int64_t t = text_zone().to_seconds(tm);
    // mktime's failure value -1 lies below 1 as well: the epoch itself and
    // everything before it are invalid too.
    if (t <= 0)
        return 0;
    return static_cast<int64_t>(t);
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
