// Reading the split limits' texts.
#include "export/split_limits.h"

#include <cstddef>
#include <limits>

namespace {

// Turns typed sizes and durations into bytes and milliseconds, refusing what 64 bits cannot hold.
// Both parsers walk the text with an index that read_number moves past the digits, then look for a
// unit there; a duration with a colon goes to the clock form instead. The output argument counts
// only after true, since a refusal can leave it changed.
constexpr uint64_t max_u64 = std::numeric_limits<uint64_t>::max();

// The digits from text[at] on into value; false without one or on overflow.
bool read_number(const std::string& text, std::size_t& at, uint64_t& value) {
    const std::size_t from = at;
    value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        // Asks by division whether value * 10 + digit still fits, because the product itself could
        // already have wrapped.
        if (value > (max_u64 - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return at > from;
}

bool times(uint64_t a, uint64_t b, uint64_t& product) {
    if (b != 0 && a > max_u64 / b)
        return false;
    product = a * b;
    return true;
}

struct unit {
    const char* text;
    uint64_t factor;
};

// Longest first, so that "Ki" is not read as "K".
constexpr unit size_units[] = {
    {"Ki", 1ull << 10}, {"Mi", 1ull << 20}, {"Gi", 1ull << 30}, {"Ti", 1ull << 40},
    {"K", 1000ull},     {"k", 1000ull},     {"M", 1000000ull},  {"G", 1000000000ull},
    {"T", 1000000000000ull}, {"", 1}};

// "ms" has to stand before "m": the first prefix match wins, and "1500ms" would otherwise be read
// as minutes with a stray "s" behind.
constexpr unit duration_units[] = {{"ms", 1}, {"h", 3600000}, {"m", 60000}, {"s", 1000}};

// [[HH:]MM:]SS[.mmm]: false when text is not of that form.
bool parse_clock_text(const std::string& text, uint64_t& ms) {
    uint64_t fields[3] = {0, 0, 0};
    int count = 0;
    std::size_t at = 0;
    for (;;) {
        // The count is tested first, so a fourth field is refused before fields[3] is touched.
        if (count == 3 || !read_number(text, at, fields[count]))
            return false;
        ++count;
        if (at == text.size() || text[at] != ':')
            break;
        ++at;
    }
    uint64_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        const std::size_t from = ++at;
        if (!read_number(text, at, fraction) || at - from > 3)
            return false;
        // Scales to milliseconds by the digits typed: ".5" becomes 500, ".05" becomes 50.
        for (std::size_t d = at - from; d < 3; ++d)
            fraction *= 10;
    }
    if (at != text.size() || count < 2)
        return false;
    // Minutes and seconds under 60 once a larger field stands before them.
    for (int i = 1; i < count; ++i) {
        // The first field is free of this limit, so "90:00" is 90 minutes.
        if (fields[i] >= 60)
            return false;
    }
    uint64_t seconds = 0;
    // 1:02:03 runs through 1 and 62 to 3723 seconds.
    for (int i = 0; i < count; ++i) {
        if (!times(seconds, 60, seconds) || seconds > max_u64 - fields[i])
            return false;
        seconds += fields[i];
    }
    return times(seconds, 1000, ms) && ms <= max_u64 - fraction && (ms += fraction) > 0;
}

}  // namespace

bool parse_size_text(const std::string& text, uint64_t& bytes) {
    std::size_t at = 0;
    uint64_t value = 0;
    if (!read_number(text, at, value))
        return false;
    const std::string suffix = text.substr(at);
    // The whole rest of the text must equal a unit, so "4GB" is refused.
    for (const unit& u : size_units) {
        if (suffix == u.text)
            return times(value, u.factor, bytes) && bytes > 0;
    }
    return false;
}

bool parse_duration_text(const std::string& text, uint64_t& ms) {
    if (text.find(':') != std::string::npos)
        return parse_clock_text(text, ms);
    std::size_t at = 0;
    uint64_t total = 0;
    uint64_t value = 0;
    if (!read_number(text, at, value))
        return false;
    if (at == text.size())
        return times(value, 1000, ms) && ms > 0;  // plain seconds
    for (;;) {
        const unit* found = nullptr;
        for (const unit& u : duration_units) {
            if (text.compare(at, std::char_traits<char>::length(u.text), u.text) == 0) {
                found = &u;
                break;
            }
        }
        uint64_t part = 0;
        // A number without a unit after an earlier part, as in "1h30", finds no unit here and is
        // refused. "1h30m" adds 3600000 and 1800000.
        if (!found || !times(value, found->factor, part) || total > max_u64 - part)
            return false;
        total += part;
        at += std::char_traits<char>::length(found->text);
        if (at == text.size())
            break;
        if (!read_number(text, at, value))
            return false;
    }
    ms = total;
    return ms > 0;
}
