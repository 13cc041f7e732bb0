// TZif reading: header, data block (32-bit in version 1, 64-bit after a
// second header from version 2 on) and footer.
#include "catalog/tzif.h"

#include <algorithm>

#include "common/bytes.h"

namespace {

// The six counts of a header, at offset 20 of its 44 bytes.
struct tzif_counts {
    uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

constexpr std::size_t header_size = 44;

// The caller keeps at no larger than b.size(), since the unsigned subtraction in the length test
// would otherwise wrap to a huge number. The version comes back as the raw byte: 0 for version 1,
// an ASCII digit from '2' on.
bool read_header(const std::vector<uint8_t>& b, std::size_t at, char& version, tzif_counts& c) {
    if (b.size() - at < header_size || b[at] != 'T' || b[at + 1] != 'Z' || b[at + 2] != 'i' ||
        b[at + 3] != 'f')
        return false;
    version = static_cast<char>(b[at + 4]);
    const uint8_t* p = b.data() + at + 20;
    c.isut = read_u32_be(p + 0);
    c.isstd = read_u32_be(p + 4);
    c.leap = read_u32_be(p + 8);
    c.time = read_u32_be(p + 12);
    c.type = read_u32_be(p + 16);
    c.chars = read_u32_be(p + 20);
    return true;
}

// Bytes of the data block that follows a header with these counts.
uint64_t block_size(const tzif_counts& c, uint64_t time_size) {
    // The 64-bit time_size and 6ull widen the sum, so counts near the 32-bit limit can't wrap to a
    // small size. With 4-byte times, 2 transitions, 2 types and 8 name bytes it gives 8 + 2 + 12 +
    // 8 = 30.
    return c.time * time_size + c.time + c.type * 6ull + c.chars + c.leap * (time_size + 4) +
           c.isstd + c.isut;
}

bool fail(std::string& error, const char* what) {
    error = what;
    return false;
}

// Reads without length checks of its own, so the caller must first compare block_size with the
// bytes left. The abbreviation, isstd and isut bytes are not read; only their counts matter here.
bool read_block(const std::vector<uint8_t>& b, std::size_t at, const tzif_counts& c,
                uint64_t time_size, zone_rules& out, std::string& error) {
    if (c.type == 0 || c.chars == 0 || (c.isut != 0 && c.isut != c.type) ||
        (c.isstd != 0 && c.isstd != c.type))
        return fail(error, "inconsistent counts");
    if (c.leap != 0)
        return fail(error, "the zone counts leap seconds");
    const uint8_t* p = b.data() + at;
    out.transitions.resize(c.time);
    for (uint32_t i = 0; i < c.time; ++i) {
        // The 32-bit value passes through int32_t to keep its sign: 0xFFFFFFFF becomes -1, an
        // instant before 1970, and not 4294967295.
        out.transitions[i] = time_size == 8 ? static_cast<int64_t>(read_u64_be(p + i * 8))
                                            : static_cast<int32_t>(read_u32_be(p + i * 4));
        // zone_rules_at searches this list by halving, which needs ascending order; equal
        // neighbours are refused too.
        if (i > 0 && out.transitions[i] <= out.transitions[i - 1])
            return fail(error, "transitions out of order");
    }
    p += c.time * time_size;
    out.type_after.assign(p, p + c.time);
    // zone_rules_at uses these as indexes into types without a check.
    for (const uint8_t t : out.type_after) {
        if (t >= c.type)
            return fail(error, "a transition names no type");
    }
    p += c.time;
    out.types.resize(c.type);
    for (uint32_t i = 0; i < c.type; ++i, p += 6) {
        const auto offset = static_cast<int32_t>(read_u32_be(p));
        // Offsets lie within a day either side of UTC.
        if (offset <= -86400 || offset >= 86400 || p[4] > 1 || p[5] >= c.chars)
            return fail(error, "a type out of range");
        out.types[i] = {offset, p[4] == 1};
    }
    return true;
}

}  // namespace

bool parse_tzif(const std::vector<uint8_t>& b, zone_rules& out, std::string& error) {
    out = zone_rules{};
    char version = 0;
    tzif_counts c;
    if (!read_header(b, 0, version, c))
        return fail(error, "not a TZif file");
    const uint64_t v1_size = block_size(c, 4);
    // read_header has made sure of 44 bytes, so this difference can't wrap.
    if (b.size() - header_size < v1_size)
        return fail(error, "cut short");
    if (version == 0)
        return read_block(b, header_size, c, 4, out, error);
    // Version 2 on: a second header and the same data with 64-bit times,
    // then the footer between two line feeds.
    const std::size_t second = header_size + static_cast<std::size_t>(v1_size);
    char version2 = 0;
    // Overwrites the first header's counts; from here c describes the 64-bit block. The 32-bit
    // block has only been measured and is skipped.
    if (!read_header(b, second, version2, c))
        return fail(error, "second header missing");
    const uint64_t v2_size = block_size(c, 8);
    const std::size_t data = second + header_size;
    if (b.size() - data < v2_size)
        return fail(error, "cut short");
    if (!read_block(b, data, c, 8, out, error))
        return false;
    const std::size_t footer = data + static_cast<std::size_t>(v2_size);
    if (footer >= b.size() || b[footer] != '\n')
        return fail(error, "footer missing");
    const auto end = std::find(b.begin() + static_cast<std::ptrdiff_t>(footer) + 1, b.end(), '\n');
    if (end == b.end())
        return fail(error, "footer not ended");
    const std::string text(b.begin() + static_cast<std::ptrdiff_t>(footer) + 1, end);
    // An empty footer is accepted and leaves has_footer false, so the last transition's type then
    // holds for good.
    if (!text.empty()) {
        if (!parse_zone_rule(text, out.footer))
            return fail(error, "footer is no TZ rule");
        out.has_footer = true;
    }
    return true;
}

zone_offset_type zone_rules_at(const zone_rules& rules, int64_t seconds) {
    const auto& t = rules.transitions;
    // The footer already decides at the last transition itself, and for every instant when there
    // are no transitions.
    if (rules.has_footer && (t.empty() || seconds >= t.back()))
        return zone_rule_at(rules.footer, seconds);
    if (t.empty() || seconds < t.front())
        return rules.types[0];
    // Finds the first transition after the instant, so the one before it is in force. With
    // transitions 100 and 200 and no footer, 150 gives index 0 and 200 gives index 1. The test
    // above rules out index -1.
    const auto after = std::upper_bound(t.begin(), t.end(), seconds);
    const auto i = static_cast<std::size_t>(after - t.begin()) - 1;
    return rules.types[rules.type_after[i]];
}
