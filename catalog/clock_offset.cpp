// Reading and writing clock offsets.
#include "catalog/clock_offset.h"

#include <cctype>
#include <cstdio>

namespace {

// Exactly `digits` decimal digits at s[at], or, with digits 0, one to six.
bool read_digits(const std::string& s, std::size_t& at, int digits, int64_t& value) {
    const int most = digits == 0 ? 6 : digits;
    int n = 0;
    value = 0;
    while (n < most && at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
        value = value * 10 + (s[at++] - '0');
        ++n;
    }
    // A fixed-width group that is too short fails; a longer one leaves a digit where the caller
    // expects a separator or the end.
    return digits == 0 ? n > 0 : n == digits;
}

}  // namespace

bool parse_clock_offset(const std::string& s, int64_t& ms) {
    std::size_t at = 0;
    // Kept apart from the number, because the hours of "-00:00:10" are 0 and could not carry the
    // sign.
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        ++at;
    int64_t h = 0, m = 0, sec = 0, milli = 0;
    if (!read_digits(s, at, 0, h) || at >= s.size() || s[at++] != ':' ||
        !read_digits(s, at, 2, m) || m > 59 || at >= s.size() || s[at++] != ':' ||
        !read_digits(s, at, 2, sec) || sec > 59)
        return false;
    if (at < s.size() && (s[at++] != '.' || !read_digits(s, at, 3, milli)))
        return false;
    if (at != s.size())
        return false;
    // "-01:30:00.250" gives 5400 s, so 5400250, and ms becomes -5400250. ms is written only once
    // the whole text has matched.
    const int64_t value = ((h * 60 + m) * 60 + sec) * 1000 + milli;
    ms = negative ? -value : value;
    return true;
}

std::string clock_offset_text(int64_t ms) {
    const char sign = ms < 0 ? '-' : '+';
    // Negated as unsigned, since the lowest int64_t has no positive counterpart.
    const uint64_t v = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    char buf[48];
    // Two digits are the least for the hours, not the most: 360000000 ms prints as
    // "+100:00:00.000".
    std::snprintf(buf, sizeof buf, "%c%02llu:%02llu:%02llu.%03llu", sign,
                  static_cast<unsigned long long>(v / 3600000),
                  static_cast<unsigned long long>(v / 60000 % 60),
                  static_cast<unsigned long long>(v / 1000 % 60),
                  static_cast<unsigned long long>(v % 1000));
    return buf;
}
