// Zones: the machine's through the platform, fixed offsets, and TZif rules.
#include "catalog/time_zone.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "catalog/civil_date.h"
#include "catalog/tzif.h"
#include "common/platform.h"

namespace {

constexpr int32_t max_fixed_offset = 18 * 3600;

// A zone name as the zone database spells them ("Europe/London",
// "America/Argentina/Buenos_Aires", "Etc/GMT+8"): parts of letters,
// digits, '_', '-', '+' and '.', none of them "." or "..", so that the
// name stays inside the database.
bool is_zone_name(const std::string& name) {
    if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/')
        return false;
    std::size_t part_start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            const std::string part = name.substr(part_start, i - part_start);
            if (part.empty() || part == "." || part == "..")
                return false;
            part_start = i + 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '+' && c != '.')
            return false;
    }
    return true;
}

bool two_digits(const std::string& s, std::size_t at, int& value) {
    if (!std::isdigit(static_cast<unsigned char>(s[at])) ||
        !std::isdigit(static_cast<unsigned char>(s[at + 1])))
        return false;
    value = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// "+HH:MM" / "-HH:MM"; false when the text is not one or lies past 18 hours.
bool parse_fixed_offset(const std::string& s, int32_t& seconds) {
    int h = 0, m = 0;
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !two_digits(s, 1, h) ||
        !two_digits(s, 4, m) || m > 59)
        return false;
    seconds = (h * 3600 + m * 60) * (s[0] == '-' ? -1 : 1);
    return seconds >= -max_fixed_offset && seconds <= max_fixed_offset;
}

bool year_in_range(const std::tm& t) {
    return t.tm_year >= -1900 && t.tm_year <= 9999 - 1900;
}

}  // namespace

time_zone::time_zone() = default;

int time_zone::from_text(const std::string& text, time_zone& out, std::string& error) {
    time_zone z;
    if (text == "UTC") {
        z.kind_ = kind::fixed;
        z.name_ = "UTC";
        out = z;
        return 0;
    }
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        if (!parse_fixed_offset(text, z.fixed_offset_)) {
            error = "malformed offset (+HH:MM or -HH:MM, at most 18 hours)";
            return -1;
        }
        z.kind_ = kind::fixed;
        z.name_ = offset_text(z.fixed_offset_);
        out = z;
        return 0;
    }
    std::vector<uint8_t> bytes;
    int err = 0;
    if (!is_zone_name(text) || platform::read_zone_file(text, bytes, err) != 0) {
        // Without zone files only fixed offsets are known: no zone name
        // is offered where none can be read.
        error = platform::keeps_zone_files()
                    ? "unknown time zone (give UTC, +HH:MM, -HH:MM or a zone name such as "
                      "Europe/London)"
                    : "unknown time zone (give UTC, +HH:MM or -HH:MM)";
        return -1;
    }
    auto rules = std::make_shared<zone_rules>();
    std::string why;
    if (!parse_tzif(bytes, *rules, why)) {
        error = "unusable time zone file: " + why;
        return -1;
    }
    z.kind_ = kind::rules;
    z.rules_ = std::move(rules);
    z.name_ = text;
    out = z;
    return 0;
}

std::string time_zone::name() const {
    if (kind_ != kind::machine)
        return name_;
    const std::string own = platform::local_zone_name();
    return own.empty() ? "local" : own;
}

bool time_zone::offset_at(int64_t seconds, int32_t& offset) const {
    switch (kind_) {
        case kind::fixed:
            offset = fixed_offset_;
            return true;
        case kind::rules:
            offset = zone_rules_at(*rules_, seconds).offset;
            return true;
        case kind::machine:
            break;
    }
    std::tm t{};
    if (!platform::local_time(seconds, t))
        return false;
    offset = static_cast<int32_t>(fields_as_utc_seconds(t) - seconds);
    return true;
}

bool time_zone::local_fields(int64_t seconds, std::tm& out) const {
    if (kind_ == kind::machine)
        return platform::local_time(seconds, out);
    int32_t offset = 0;
    if (!offset_at(seconds, offset) || !utc_fields(seconds + offset, out) || !year_in_range(out))
        return false;
    out.tm_isdst = kind_ == kind::rules && zone_rules_at(*rules_, seconds).dst ? 1 : 0;
    return true;
}

int time_zone::instants_of(const std::tm& fields, int64_t (&out)[2]) const {
    const int64_t local = fields_as_utc_seconds(fields);
    // An offset that holds at the instant must be one of those in force a
    // day before or a day after it: the zones change at most twice a year,
    // and never by a day or more.
    int32_t around[2];
    int known = 0;
    for (const int64_t probe : {local - 86400, local + 86400}) {
        int32_t o = 0;
        if (offset_at(probe, o))
            around[known++] = o;
    }
    int n = 0;
    for (int i = 0; i < known; ++i) {
        const int64_t t = local - around[i];
        int32_t o = 0;
        if (offset_at(t, o) && o == around[i] && (n == 0 || out[0] != t))
            out[n++] = t;
    }
    if (n == 2 && out[1] < out[0])
        std::swap(out[0], out[1]);
    return n;
}

int64_t time_zone::to_seconds(const std::tm& fields) const {
    // The earlier of two for every kind: the machine's conversion may take
    // either pass through a repeated hour.
    int64_t found[2];
    if (instants_of(fields, found) > 0)
        return found[0];
    if (kind_ == kind::machine) {
        std::tm copy = fields;
        copy.tm_isdst = -1;
        return platform::make_local_time(copy);
    }
    // A skipped time: read with the offset of before the change, it lands
    // as far past the change as it lies past the time the clocks left.
    const int64_t local = fields_as_utc_seconds(fields);
    int32_t before = 0;
    if (!offset_at(local - 86400, before))
        return -1;
    return local - before;
}

std::string offset_text(int32_t seconds, bool colon) {
    const char sign = seconds < 0 ? '-' : '+';
    const int32_t minutes = (seconds < 0 ? -seconds : seconds) / 60;
    char buf[16];
    std::snprintf(buf, sizeof buf, colon ? "%c%02d:%02d" : "%c%02d%02d", sign,
                  static_cast<int>(minutes / 60 % 100), static_cast<int>(minutes % 60));
    return buf;
}
