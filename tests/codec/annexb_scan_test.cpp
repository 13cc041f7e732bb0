// The one-pass scan for start codes and a pattern against a plain walk:
// every 00 00 01 and the first pattern wherever they lie, at the edges of
// the blocks the scan tests at once and at the ends of the bytes; and the
// NAL units between the start codes it finds.
#include "codec/annexb_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tests/support/bitstream_builder.h"

namespace {

const bytes marker = {0x7B, 0x22, 0x74, 0x73, 0x22, 0x3A};  // {"ts":

// What the scan must find, by the plainest walk.
annexb_scan by_walk(const bytes& data, const bytes& pattern) {
    annexb_scan s;
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            s.start_code_ends.push_back(static_cast<uint32_t>(i + 2));
    }
    if (pattern.size() >= 2) {
        const auto at = std::search(data.begin(), data.end(), pattern.begin(), pattern.end());
        if (at != data.end())
            s.pattern_at = static_cast<uint32_t>(at - data.begin());
    }
    return s;
}

annexb_scan by_scan(const bytes& data, const bytes& pattern) {
    annexb_scan s;
    s.start_code_ends = {99};  // emptied first
    s.pattern_at = 99;
    EXPECT_TRUE(scan_annexb(data.data(), static_cast<uint32_t>(data.size()),
                            pattern.empty() ? nullptr : pattern.data(), pattern.size(), s));
    return s;
}

testing::AssertionResult same_scan(const annexb_scan& got, const annexb_scan& want) {
    if (got.start_code_ends != want.start_code_ends) {
        return testing::AssertionFailure()
               << "start codes end at " << testing::PrintToString(got.start_code_ends)
               << ", not at " << testing::PrintToString(want.start_code_ends);
    }
    if (got.pattern_at != want.pattern_at) {
        return testing::AssertionFailure()
               << "pattern at " << (got.pattern_at ? std::to_string(*got.pattern_at) : "none")
               << ", not at " << (want.pattern_at ? std::to_string(*want.pattern_at) : "none");
    }
    return testing::AssertionSuccess();
}

// `n` bytes without a start code or a marker's first two bytes.
bytes filler(size_t n) {
    return bytes(n, 0x5A);
}

TEST(AnnexbScan, StartCodesAndThePatternWhereverTheyLie) {
    struct row {
        const char* what;
        bytes data;
        bytes pattern;
        std::vector<uint32_t> ends;
        std::optional<uint32_t> at;
    } rows[] = {
        {"nothing", {}, marker, {}, {}},
        {"one byte", {0}, marker, {}, {}},
        {"three-byte start code, all there is", {0, 0, 1}, marker, {2}, {}},
        {"four-byte start code ends at its 01", {0, 0, 0, 1, 0x65}, marker, {3}, {}},
        {"cut start code at the end", cat({filler(200), {0, 0}}), marker, {}, {}},
        {"start code as the last three bytes", cat({filler(253), {0, 0, 1}}), marker, {255}, {}},
        {"zeros across a block edge", cat({filler(127), {0, 0, 1}, filler(40)}), marker, {129}, {}},
        {"01 first in the next block",
         cat({filler(126), {0, 0, 1}, filler(40)}),
         marker,
         {128},
         {}},
        {"start codes back to back", {0, 0, 1, 0, 0, 1, 0, 0, 0, 1}, {}, {2, 5, 9}, {}},
        {"marker across a block edge", cat({filler(125), marker, filler(60)}), marker, {}, 125},
        {"marker as the last bytes", cat({filler(300), marker}), marker, {}, 300},
        {"marker cut by the end",
         cat({filler(300), {0x7B, 0x22, 0x74, 0x73, 0x22}}),
         marker,
         {},
         {}},
        {"first of two markers", cat({filler(10), marker, filler(200), marker}), marker, {}, 10},
        {"near miss, then the marker",
         cat({{0x7B, 0x22, 0x74, 0x73, 0x22, 0x3B}, filler(150), marker}),
         marker,
         {},
         156},
        {"start codes after the marker still found",
         cat({{0, 0, 1}, marker, filler(300), {0, 0, 1}, filler(9)}),
         marker,
         {2, 311},
         3},
        {"zero pairs of a dense slice begin no start code",
         cat({{0, 0, 3, 1, 0, 0, 2, 0, 0, 0, 0x5A},
              filler(120),
              {0, 0, 0x80, 0, 0},
              filler(130),
              {0, 0, 1}}),
         marker,
         {268},
         {}},
        {"a two-byte pattern across a block edge",
         cat({filler(127), {0x7B, 0x22}, filler(5)}),
         {0x7B, 0x22},
         {},
         127},
        {"the pattern's third byte differs, then the pattern",
         cat({filler(60), {0x7B, 0x22, 0x75, 0x73, 0x22, 0x3A}, filler(200), marker}),
         marker,
         {},
         266},
        {"no pattern asked for", cat({filler(20), marker, {0, 0, 1}}), {}, {28}, {}},
        {"a one-byte pattern is not looked for", cat({filler(20), {0x7B}}), {0x7B}, {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        annexb_scan want;
        want.start_code_ends = r.ends;
        want.pattern_at = r.at;
        EXPECT_TRUE(same_scan(by_scan(r.data, r.pattern), want));
        EXPECT_TRUE(same_scan(by_walk(r.data, r.pattern.size() >= 2 ? r.pattern : bytes{}), want))
            << "the walk itself";
    }
}

// Bytes dense in zeros, ones and the marker's bytes put start codes, near
// misses and markers at every position of the blocks and the ends.
TEST(AnnexbScan, AgreesWithAPlainWalk) {
    const uint8_t alphabet[] = {0, 0, 1, 0x7B, 0x22, 0x74, 0x73, 0x3A, 0x5A};
    std::srand(7);
    for (int n = 0; n < 4000; ++n) {
        bytes data(static_cast<size_t>(std::rand() % 700));
        for (uint8_t& b : data)
            b = alphabet[std::rand() % sizeof alphabet];
        // Some with the whole marker somewhere, most without.
        if (n % 3 == 0 && data.size() > marker.size()) {
            const size_t at = static_cast<size_t>(std::rand()) % (data.size() - marker.size());
            std::copy(marker.begin(), marker.end(), data.begin() + static_cast<long>(at));
        }
        ASSERT_TRUE(same_scan(by_scan(data, marker), by_walk(data, marker)))
            << testing::PrintToString(data);
    }
}

// Mostly filler with a few start codes, zero pairs and markers put
// anywhere: most blocks, of 128 and of the tail's 16, are skipped, and a hit
// on either side of a block edge must still be found.
TEST(AnnexbScan, SparseHitsAgreeWithAPlainWalk) {
    const bytes pieces[] = {{0, 0, 1}, {0, 0, 0, 1}, {0, 0, 3}, {0, 0}, marker, {0x7B, 0x22, 0x74}};
    std::srand(11);
    for (int n = 0; n < 4000; ++n) {
        bytes data = filler(static_cast<size_t>(std::rand() % 700));
        for (int k = std::rand() % 4; k > 0 && data.size() > 8; --k) {
            const bytes& piece = pieces[std::rand() % std::size(pieces)];
            const size_t at = static_cast<size_t>(std::rand()) % (data.size() - piece.size());
            std::copy(piece.begin(), piece.end(), data.begin() + static_cast<long>(at));
        }
        ASSERT_TRUE(same_scan(by_scan(data, marker), by_walk(data, marker)))
            << testing::PrintToString(data);
    }
}

// The first occurrence of a pattern of the start code's bytes, or none.
TEST(AnnexbScan, PatternFirstOccurrenceOrNone) {
    const bytes pat = {0, 0, 1};
    struct row {
        bytes data;
        std::optional<size_t> at;
    };
    const row rows[] = {
        {{}, std::nullopt},      {{0, 0}, std::nullopt},     {{0, 0, 1}, 0},
        {{0, 0, 0, 1}, 1},       {{5, 0, 0, 1, 0, 0, 1}, 1}, {{5, 6, 0, 0}, std::nullopt},
        {{5, 6, 7, 0, 0, 1}, 3},
    };
    for (const row& r : rows) {
        EXPECT_EQ(std::optional<size_t>(by_scan(r.data, pat).pattern_at), r.at)
            << testing::PrintToString(r.data);
    }
}

// Against std::search on data and patterns made of few byte values, so
// that partial matches overlap everywhere; a one-byte pattern is not
// looked for.
TEST(AnnexbScan, PatternAgreesWithStdSearch) {
    std::srand(7);
    for (int n = 0; n < 5000; ++n) {
        bytes data(static_cast<size_t>(std::rand() % 40));
        bytes pat(static_cast<size_t>(1 + std::rand() % 6));
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(std::rand() % 3);
        for (uint8_t& b : pat)
            b = static_cast<uint8_t>(std::rand() % 3);
        const auto hit = std::search(data.begin(), data.end(), pat.begin(), pat.end());
        const std::optional<size_t> want =
            pat.size() < 2 || hit == data.end()
                ? std::nullopt
                : std::optional<size_t>(static_cast<size_t>(hit - data.begin()));
        ASSERT_EQ(std::optional<size_t>(by_scan(data, pat).pattern_at), want)
            << testing::PrintToString(data) << " " << testing::PrintToString(pat);
    }
}

// The units between the start codes: where each start code begins (its
// four-byte form included), where the unit's bytes begin and end, and
// where they end without their trailing zeros.
TEST(NalUnits, StartBeginAndEndOfEachUnit) {
    struct unit {
        uint32_t start, begin, end, trimmed;
    };
    struct row {
        const char* what;
        bytes data;
        std::vector<unit> units;
    } rows[] = {
        {"three-byte start codes",
         {0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68},
         {{0, 3, 5, 5}, {5, 8, 9, 9}}},
        {"four-byte start codes",
         {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68},
         {{0, 4, 5, 5}, {5, 9, 10, 10}}},
        {"bytes before the first start code", {9, 9, 0, 0, 1, 0x65}, {{2, 5, 6, 6}}},
        {"empty unit", {0, 0, 1, 0, 0, 1, 0x67}, {{0, 3, 3, 3}, {3, 6, 7, 7}}},
        {"start code as the last bytes", {0x65, 0, 0, 1}, {{1, 4, 4, 4}}},
        {"trailing zeros", {0, 0, 1, 0x65, 0x88, 0, 0}, {{0, 3, 7, 5}}},
        {"zeros before a four-byte start code",
         {0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41},
         {{0, 3, 5, 4}, {5, 9, 10, 10}}},
        {"no start code", {0x65, 0, 0, 2}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto len = static_cast<uint32_t>(r.data.size());
        annexb_scan scan;
        ASSERT_TRUE(scan_annexb(r.data.data(), len, nullptr, 0, scan));
        std::vector<unit> got;
        for_each_nal_unit(r.data.data(), len, scan.start_code_ends, [&](const nal_unit& u) {
            got.push_back({u.start, u.begin, u.end, end_without_trailing_zeros(r.data.data(), u)});
        });
        ASSERT_EQ(got.size(), r.units.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].start, r.units[k].start) << k;
            EXPECT_EQ(got[k].begin, r.units[k].begin) << k;
            EXPECT_EQ(got[k].end, r.units[k].end) << k;
            EXPECT_EQ(got[k].trimmed, r.units[k].trimmed) << k;
        }
    }
}

}  // namespace
