// Time zones: fixed offsets and their bad texts; POSIX TZ rules and TZif
// files, hand-made and the system's, against the C library's own reading
// of the same rules and files; the instants of a local time in a gap, an
// overlap and plain time; the zone database reached through TZDIR only
// by names that stay inside it.
#include "catalog/time_zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/civil_date.h"
#include "catalog/tzif.h"
#include "catalog/zone_rule.h"
#include "common/bytes.h"
#include "tests/support/test_dir.h"
#include "tests/support/time_zone.h"

namespace fs = std::filesystem;

namespace {

// 2021-03-28 01:00:00 UTC and 2021-10-31 01:00:00 UTC: London's switches.
constexpr int64_t london_spring = 1616893200;
constexpr int64_t london_autumn = 1635642000;

std::tm fields(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// A TZif file of version 2: the same transitions in the 32-bit and the
// 64-bit block, the types' abbreviations all "ZZZ", then the footer.
struct tzif_plan {
    std::vector<std::pair<int64_t, uint8_t>> transitions;  // instant, type after it
    std::vector<std::pair<int32_t, bool>> types;           // offset, dst
    std::string footer;
    uint32_t leap_count = 0;
};

void put_be(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void tzif_block(std::vector<uint8_t>& out, const tzif_plan& s, int time_size) {
    const char head[] = "TZif2";
    out.insert(out.end(), head, head + 5);
    out.insert(out.end(), 15, 0);
    const uint32_t counts[] = {0,
                               0,
                               s.leap_count,
                               static_cast<uint32_t>(s.transitions.size()),
                               static_cast<uint32_t>(s.types.size()),
                               4};
    for (const uint32_t c : counts)
        put_be(out, c, 4);
    for (const auto& t : s.transitions)
        put_be(out, static_cast<uint64_t>(t.first), time_size);
    for (const auto& t : s.transitions)
        out.push_back(t.second);
    for (const auto& t : s.types) {
        put_be(out, static_cast<uint32_t>(t.first), 4);
        out.push_back(t.second ? 1 : 0);
        out.push_back(0);
    }
    const char abbr[] = "ZZZ";
    out.insert(out.end(), abbr, abbr + 4);
    for (uint32_t i = 0; i < s.leap_count; ++i)
        put_be(out, 0, time_size + 4);
}

std::vector<uint8_t> make_tzif(const tzif_plan& s) {
    std::vector<uint8_t> out;
    tzif_block(out, s, 4);
    tzif_block(out, s, 8);
    out.push_back('\n');
    out.insert(out.end(), s.footer.begin(), s.footer.end());
    out.push_back('\n');
    return out;
}

// London from 2020 on, as a slim file holds it: two transitions, then the rule.
tzif_plan london_plan() {
    tzif_plan s;
    s.types = {{0, false}, {3600, true}};
    s.transitions = {{london_spring, 1}, {london_autumn, 0}};
    s.footer = "GMT0BST,M3.5.0/1,M10.5.0";
    return s;
}

#ifndef _WIN32
// The offset the C library gives at an instant in the zone TZ names.
int32_t libc_offset(const char* tz, int64_t seconds) {
    use_time_zone(tz);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<int32_t>(tm.tm_gmtoff);
}
#endif

}  // namespace

TEST(TimeZone, FixedOffsetsAndTheirBadTexts) {
    struct good_case {
        const char* text;
        const char* name;
        int32_t offset;
    };
    const good_case good[] = {
        {"UTC", "UTC", 0},           {"+08:00", "+08:00", 28800}, {"-05:30", "-05:30", -19800},
        {"+00:00", "+00:00", 0},     {"-00:00", "+00:00", 0},     {"+18:00", "+18:00", 64800},
        {"+05:45", "+05:45", 20700},
    };
    for (const good_case& c : good) {
        SCOPED_TRACE(c.text);
        time_zone z;
        std::string error;
        ASSERT_EQ(time_zone::from_text(c.text, z, error), 0) << error;
        EXPECT_FALSE(z.is_machine());
        EXPECT_EQ(z.name(), c.name);
        int32_t offset = 1;
        ASSERT_TRUE(z.offset_at(1638928800, offset));
        EXPECT_EQ(offset, c.offset);
    }
    for (const char* bad : {"+8:00", "+0800", "+08", "+08:0", "+08:60", "+18:01", "+24:00",
                            "08:00 ", "-", "+", "+08:00:00", "utc"}) {
        SCOPED_TRACE(bad);
        time_zone z;
        std::string error;
        EXPECT_EQ(time_zone::from_text(bad, z, error), -1);
        EXPECT_FALSE(error.empty());
    }
}

TEST(TimeZone, FixedOffsetFieldsAcrossTheDateLine) {
    time_zone z;
    std::string error;
    ASSERT_EQ(time_zone::from_text("-10:00", z, error), 0);
    std::tm t{};
    ASSERT_TRUE(z.local_fields(1640995200, t));  // 2022-01-01 00:00:00 UTC
    EXPECT_EQ(t.tm_year + 1900, 2021);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(t.tm_mday, 31);
    EXPECT_EQ(t.tm_hour, 14);
    int64_t at[2];
    ASSERT_EQ(z.instants_of(fields(2021, 12, 31, 14, 0, 0), at), 1);
    EXPECT_EQ(at[0], 1640995200);
    // Fields out of range are carried: month 13, day 0, hour 24.
    EXPECT_EQ(z.to_seconds(fields(2021, 13, 1, 0, 0, 0)),
              z.to_seconds(fields(2022, 1, 1, 0, 0, 0)));
    EXPECT_EQ(z.to_seconds(fields(2022, 3, 0, 24, 0, 0)),
              z.to_seconds(fields(2022, 3, 1, 0, 0, 0)));
    // Past the year 9999 the zone tells no fields.
    EXPECT_FALSE(z.local_fields(253402300800 + 36000, t));
}

TEST(ZoneRule, ReadsTheTzTextsOfTzifFooters) {
    struct good_case {
        const char* text;
        int32_t std_offset;
        bool dst;
        int32_t dst_offset;
    };
    const good_case good[] = {
        {"GMT0BST,M3.5.0/1,M10.5.0", 0, true, 3600},
        {"<+08>-8", 28800, false, 0},
        {"EST5EDT,M3.2.0,M11.1.0", -18000, true, -14400},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 36000, true, 39600},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", -10800, true, -7200},  // negative times
        {"IST-2IDT,M3.4.4/26,M10.5.0", 7200, true, 10800},          // past 24 hours
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 43200, true, 46800},
        {"EST5EDT", -18000, true, -14400},  // the default rule
        {"XXX3YYY,J60/1:30:15,300", -10800, true, -7200},
        {"<+0545>-5:45", 20700, false, 0},
        {"ABC-1:00:30DEF-2", 3630, true, 7200},
    };
    for (const good_case& c : good) {
        SCOPED_TRACE(c.text);
        zone_rule r;
        ASSERT_TRUE(parse_zone_rule(c.text, r));
        EXPECT_EQ(r.std_offset, c.std_offset);
        EXPECT_EQ(r.has_dst, c.dst);
        if (c.dst) {
            EXPECT_EQ(r.dst_offset, c.dst_offset);
        }
    }
    for (const char* bad : {"", "GMT", "GM0", "<+8>-8", "<+08-8", "GMT25", "GMT0BST,M3.5.0",
                            "GMT0BST,M13.5.0,M10.5.0", "GMT0BST,M3.6.0,M10.5.0",
                            "GMT0BST,M3.5.7,M10.5.0", "GMT0BST,J0,J365", "GMT0BST,366,300",
                            "GMT0BST,M3.5.0/168,M10.5.0", "GMT0 BST", "GMT0BST,M3.5.0,M10.5.0,"}) {
        SCOPED_TRACE(bad);
        zone_rule r;
        EXPECT_FALSE(parse_zone_rule(bad, r));
    }
}

#ifndef _WIN32
// The C library reads the same TZ texts: every rule gives the offsets it
// gives, instant by instant, over two centuries, both hemispheres and
// rules whose times lie outside the day.
TEST(ZoneRule, OffsetsAgreeWithTheCLibrary) {
    for (const char* text :
         {"GMT0BST,M3.5.0/1,M10.5.0", "EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3",
          "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "IST-2IDT,M3.4.4/26,M10.5.0",
          "NZST-12NZDT,M9.5.0,M4.1.0/3", "XXX3YYY,J60/1:30:15,300", "<+08>-8"}) {
        SCOPED_TRACE(text);
        zone_rule r;
        ASSERT_TRUE(parse_zone_rule(text, r));
        int failures = 0;
        for (int64_t t = 0; t < 4102444800 && failures < 5; t += 86400 * 3 + 3917) {
            if (zone_rule_at(r, t).offset != libc_offset(text, t))
                ADD_FAILURE() << "instant " << t << ": " << zone_rule_at(r, t).offset << " vs "
                              << libc_offset(text, t) << (++failures, "");
        }
        // Both sides of each change of 2021, to the second.
        for (int64_t t = 1609459200; t < 1640995200; t += 3600) {
            if (libc_offset(text, t) == libc_offset(text, t + 3600))
                continue;
            for (int64_t s = t; s <= t + 3600; ++s)
                ASSERT_EQ(zone_rule_at(r, s).offset, libc_offset(text, s)) << s;
        }
    }
}
#endif

// Summer time all year, as TZif footers write it: the change into it at the
// start of each year and out of it an hour after the year ends, so that no
// instant is in standard time (where the C library sees standard time in
// the last hours of each year).
TEST(ZoneRule, SummerTimeAllYear) {
    zone_rule r;
    ASSERT_TRUE(parse_zone_rule("EST5EDT,0/0,J365/25", r));
    for (int64_t t = 0; t < 4102444800; t += 86400 * 3 + 3917)
        ASSERT_EQ(zone_rule_at(r, t).offset, -14400) << t;
    for (const int64_t t : {1609473600, 1609477199, 1609477200, 1609495200})  // New Year 2021
        EXPECT_EQ(zone_rule_at(r, t).offset, -14400) << t;
}

TEST(Tzif, ReadsTransitionsTypesAndTheFooter) {
    zone_rules rules;
    std::string error;
    ASSERT_TRUE(parse_tzif(make_tzif(london_plan()), rules, error)) << error;
    ASSERT_EQ(rules.transitions.size(), 2u);
    ASSERT_TRUE(rules.has_footer);
    struct at_case {
        int64_t t;
        int32_t offset;
        bool dst;
    };
    const at_case cases[] = {
        {0, 0, false},  // before the first transition: type 0
        {london_spring - 1, 0, false},
        {london_spring, 3600, true},
        {london_autumn - 1, 3600, true},
        {london_autumn, 0, false},               // the last transition, then the footer
        {1648342800 - 1, 0, false},              // 2022-03-27 00:59:59 UTC
        {1648342800, 3600, true},                // the rule's next change
        {4102444800 + 180 * 86400, 3600, true},  // summer 2100
    };
    for (const at_case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(zone_rules_at(rules, c.t).offset, c.offset);
        EXPECT_EQ(zone_rules_at(rules, c.t).dst, c.dst);
    }
}

// One fault per row in an otherwise good file.
TEST(Tzif, RefusesBrokenFiles) {
    const std::vector<uint8_t> good = make_tzif(london_plan());
    const std::size_t v2_header = 44 + 2 * 5 + 2 * 6 + 4;
    struct bad_case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<bad_case> cases;
    auto changed = [&](const char* what, auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        cases.push_back({what, b});
    };
    changed("no magic", [](auto& b) { b[0] = 'X'; });
    changed("cut in the first block", [](auto& b) { b.resize(50); });
    changed("cut in the second block", [&](auto& b) { b.resize(v2_header + 50); });
    changed("no second header", [&](auto& b) { b[v2_header] = 'X'; });
    changed("footer not ended", [](auto& b) { b.pop_back(); });
    changed("footer missing", [](auto& b) { b.resize(b.size() - 26); });
    changed("footer no rule", [](auto& b) { b[b.size() - 3] = '!'; });
    changed("transition names no type", [&](auto& b) { b[v2_header + 44 + 16] = 2; });
    changed("transitions out of order", [&](auto& b) {
        for (int i = 0; i < 8; ++i)
            std::swap(b[v2_header + 44 + i], b[v2_header + 44 + 8 + i]);
    });
    changed("offset of a day", [&](auto& b) { put_u32_be(b.data() + v2_header + 44 + 18, 86400); });
    cases.push_back({"empty", {}});
    tzif_plan leap = london_plan();
    leap.leap_count = 1;
    cases.push_back({"leap seconds", make_tzif(leap)});
    tzif_plan no_types = london_plan();
    no_types.types.clear();
    no_types.transitions.clear();
    cases.push_back({"no types", make_tzif(no_types)});
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        zone_rules rules;
        std::string error;
        EXPECT_FALSE(parse_tzif(c.bytes, rules, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Tzif, VersionOneFilesUseTheirOnlyBlock) {
    tzif_plan s = london_plan();
    std::vector<uint8_t> bytes;
    tzif_block(bytes, s, 4);
    bytes[4] = 0;  // version 1
    zone_rules rules;
    std::string error;
    ASSERT_TRUE(parse_tzif(bytes, rules, error)) << error;
    EXPECT_FALSE(rules.has_footer);
    EXPECT_EQ(zone_rules_at(rules, london_spring).offset, 3600);
    EXPECT_EQ(zone_rules_at(rules, 1648342800).offset, 0);  // no rule past the last change
}

// London's local times of 2021: the hour the clocks skipped, the hour they
// repeated, and plain times on either side, in a hand-made file found
// through TZDIR.
class zone_files : public testing::Test {
  protected:
    void SetUp() override {
        dir = fresh_test_dir("rec2mp4_zones_");
        fs::create_directories(dir / "db" / "Test");
        const std::vector<uint8_t> bytes = make_tzif(london_plan());
        std::ofstream(dir / "db" / "Test" / "London", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const std::vector<uint8_t> outside = make_tzif(london_plan());
        std::ofstream(dir / "Outside", std::ios::binary)
            .write(reinterpret_cast<const char*>(outside.data()),
                   static_cast<std::streamsize>(outside.size()));
        const char* old = std::getenv("TZDIR");
        had_tzdir = old != nullptr;
        old_tzdir = old ? old : "";
        set_tzdir((dir / "db").string());
    }
    void TearDown() override {
        if (had_tzdir)
            set_tzdir(old_tzdir);
        else
            set_tzdir("");
    }
    static void set_tzdir(const std::string& value) {
#ifdef _WIN32
        _putenv_s("TZDIR", value.c_str());
#else
        if (value.empty())
            unsetenv("TZDIR");
        else
            setenv("TZDIR", value.c_str(), 1);
#endif
    }
    fs::path dir;
    bool had_tzdir = false;
    std::string old_tzdir;
};

#ifndef _WIN32
TEST_F(zone_files, InstantsOfLocalTimesAcrossTheChanges) {
    time_zone z;
    std::string error;
    ASSERT_EQ(time_zone::from_text("Test/London", z, error), 0) << error;
    EXPECT_EQ(z.name(), "Test/London");
    struct local_case {
        std::tm local;
        std::vector<int64_t> instants;
    };
    const local_case cases[] = {
        {fields(2021, 3, 28, 0, 59, 59), {london_spring - 1}},
        {fields(2021, 3, 28, 1, 0, 0), {}},  // skipped
        {fields(2021, 3, 28, 1, 59, 59), {}},
        {fields(2021, 3, 28, 2, 0, 0), {london_spring}},
        {fields(2021, 10, 31, 0, 59, 59), {london_autumn - 3601}},
        {fields(2021, 10, 31, 1, 0, 0), {london_autumn - 3600, london_autumn}},  // repeated
        {fields(2021, 10, 31, 1, 59, 59), {london_autumn - 1, london_autumn + 3599}},
        {fields(2021, 10, 31, 2, 0, 0), {london_autumn + 3600}},
        {fields(2021, 7, 1, 12, 0, 0), {1625137200}},
        {fields(2035, 10, 28, 1, 30, 0), {2077144200, 2077147800}},  // from the footer's rule
    };
    for (const local_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.local.tm_mon + 1) + "-" + std::to_string(c.local.tm_mday) +
                     " " + std::to_string(c.local.tm_hour) + ":" + std::to_string(c.local.tm_min));
        int64_t at[2];
        const int n = z.instants_of(c.local, at);
        ASSERT_EQ(n, static_cast<int>(c.instants.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(at[i], c.instants[static_cast<std::size_t>(i)]);
        for (int i = 0; i < n; ++i) {
            std::tm back{};
            ASSERT_TRUE(z.local_fields(at[i], back));
            EXPECT_EQ(fields_as_utc_seconds(back), fields_as_utc_seconds(c.local));
        }
    }
    // The date texts take the earlier of two, and a skipped time as far past
    // the change as it lies past 01:00.
    EXPECT_EQ(z.to_seconds(fields(2021, 10, 31, 1, 30, 0)), london_autumn - 1800);
    EXPECT_EQ(z.to_seconds(fields(2021, 3, 28, 1, 30, 0)), london_spring + 1800);
}
#endif

TEST_F(zone_files, NamesStayInsideTheDatabase) {
    fs::create_directories(dir / "db" / "Dir");
    for (const char* name :
         {"../Outside", "Test/../../Outside", "/etc/passwd", "Test//London", "Test/London/",
          "Test/./London", "Dir", "Nowhere/Zone", "Test/London\nX", "", "Test\\London"}) {
        SCOPED_TRACE(name);
        time_zone z;
        std::string error;
        EXPECT_EQ(time_zone::from_text(name, z, error), -1);
        EXPECT_NE(error.find("unknown time zone"), std::string::npos) << error;
    }
}

TEST_F(zone_files, FilesThatAreNoZoneFiles) {
    std::ofstream(dir / "db" / "Test" / "Text") << "Europe/London\n";
    time_zone z;
    std::string error;
#ifdef _WIN32
    // Windows reads no zone files: every name is unknown there.
    EXPECT_EQ(time_zone::from_text("Test/London", z, error), -1);
    EXPECT_NE(error.find("unknown time zone"), std::string::npos) << error;
#else
    EXPECT_EQ(time_zone::from_text("Test/Text", z, error), -1);
    EXPECT_EQ(error, "unusable time zone file: not a TZif file");
#endif
}

#ifndef _WIN32
// The system's zone database, where it is installed: the offsets of each
// zone agree with the C library's reading of the same file, across the
// zones' history and their rules' future.
TEST(SystemZones, AgreeWithTheCLibrary) {
    const char* dir = std::getenv("TZDIR");
    const fs::path db = dir && *dir ? fs::path(dir) : fs::path("/usr/share/zoneinfo");
    if (!fs::exists(db / "Europe" / "London"))
        GTEST_SKIP() << "no zone database at " << db;
    for (const char* name :
         {"Europe/London", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
          "America/Sao_Paulo", "Pacific/Apia", "Africa/Casablanca", "Asia/Kathmandu",
          "Pacific/Chatham", "America/St_Johns", "Europe/Dublin", "UTC", "Etc/GMT+8"}) {
        SCOPED_TRACE(name);
        time_zone z;
        std::string error;
        ASSERT_EQ(time_zone::from_text(name, z, error), 0) << error;
        const std::string tz = std::string(":") + name;
        int failures = 0;
        for (int64_t t = 0; t < 4102444800 && failures < 5; t += 86400 * 5 + 4001) {
            int32_t ours = 0;
            ASSERT_TRUE(z.offset_at(t, ours));
            if (ours != libc_offset(tz.c_str(), t))
                ADD_FAILURE() << "instant " << t << ": " << ours << " vs "
                              << libc_offset(tz.c_str(), t) << (++failures, "");
        }
    }
    time_zone london;
    std::string error;
    ASSERT_EQ(time_zone::from_text("Europe/London", london, error), 0);
    int32_t offset = 0;
    ASSERT_TRUE(london.offset_at(london_spring - 1, offset));
    EXPECT_EQ(offset, 0);
    ASSERT_TRUE(london.offset_at(london_spring, offset));
    EXPECT_EQ(offset, 3600);
    int64_t at[2];
    EXPECT_EQ(london.instants_of(fields(2021, 3, 28, 1, 30, 0), at), 0);
    EXPECT_EQ(london.instants_of(fields(2021, 10, 31, 1, 30, 0), at), 2);
}
#endif

// The machine's zone answers the same questions through the platform.
TEST(MachineZone, InstantsOfLocalTimes) {
    use_time_zone("EST5EDT,M3.2.0,M11.1.0");
    const time_zone z;
    EXPECT_TRUE(z.is_machine());
    EXPECT_EQ(z.name(), "EST5EDT,M3.2.0,M11.1.0");
    int64_t at[2];
    EXPECT_EQ(z.instants_of(fields(2021, 3, 14, 2, 30, 0), at), 0);
    ASSERT_EQ(z.instants_of(fields(2021, 11, 7, 1, 30, 0), at), 2);
    EXPECT_EQ(at[0], 1636263000);
    EXPECT_EQ(at[1], 1636266600);
    ASSERT_EQ(z.instants_of(fields(2021, 7, 1, 12, 0, 0), at), 1);
    EXPECT_EQ(at[0], 1625155200);
    int32_t offset = 0;
    ASSERT_TRUE(z.offset_at(1625155200, offset));
    EXPECT_EQ(offset, -14400);
    use_time_zone("CST-8");
}

TEST(CivilDate, AgreesWithTheCLibrary) {
    for (int64_t t = -62135596800; t < 253402300800; t += 86400 * 37 + 3599) {
        std::tm ours{};
        ASSERT_TRUE(utc_fields(t, ours));
        EXPECT_EQ(fields_as_utc_seconds(ours), t);
#ifndef _WIN32
        const auto tt = static_cast<std::time_t>(t);
        std::tm libc{};
        gmtime_r(&tt, &libc);
        ASSERT_EQ(ours.tm_year, libc.tm_year) << t;
        ASSERT_EQ(ours.tm_yday, libc.tm_yday) << t;
        ASSERT_EQ(ours.tm_wday, libc.tm_wday) << t;
        ASSERT_EQ(ours.tm_mday, libc.tm_mday) << t;
        ASSERT_EQ(ours.tm_hour, libc.tm_hour) << t;
#endif
    }
}
