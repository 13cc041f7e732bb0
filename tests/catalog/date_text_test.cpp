// Date and time texts in fixed POSIX zones: formatting, parsing with its
// invalid cases, the round trip over summer and winter time, and the small
// texts of the main window; then a zone and a clock offset chosen for the
// texts.
#include "catalog/date_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "catalog/clock_offset.h"
#include "common/platform.h"
#include "tests/support/time_zone.h"

namespace {

void use_zone(const char* tz) {
    use_time_zone(tz);
}

constexpr const char* east8 = "CST-8";
constexpr const char* new_york = "EST5EDT,M3.2.0,M11.1.0";

TEST(FormatPtsText, ShowsLocalTimeInWholeSeconds) {
    use_zone(east8);
    EXPECT_EQ(format_pts_text(1638928696123ULL), "2021-12-08 09:58:16");
    EXPECT_EQ(format_pts_text(1638928696999ULL), "2021-12-08 09:58:16");
    EXPECT_EQ(format_pts_text(0), "1970-01-01 08:00:00");
    use_zone(new_york);
    EXPECT_EQ(format_pts_text(1625155200000ULL), "2021-07-01 12:00:00");  // EDT, UTC-4
    EXPECT_EQ(format_pts_text(1610730000000ULL), "2021-01-15 12:00:00");  // EST, UTC-5
}

TEST(ParseTimeText, ReadsSixNumbersInRangeAndNothingAfter) {
    use_zone(east8);
    struct Case {
        const char* text;
        const char* same_as;  // nullptr: expect 0
    };
    const Case cases[] = {
        {"2021-12-8 9:5:7", "2021-12-08 09:05:07"},
        {"  +2021-12-08\t\n 09:58:16 ", "2021-12-08 09:58:16"},
        {"2021-12-08 09:58:16 and more", nullptr},  // nothing may follow the time
        {"2021-12-0809:58:16", nullptr},            // day 809, then no hour
        {"2021-12-08 09:58:16.5", nullptr},
        {"2021-12-08\t09:58:16", "2021-12-08 09:58:16"},
        {"2021-13-01 00:00:00", nullptr},  // fields out of range are not carried over
        {"2021-02-30 00:00:00", nullptr},
        {"2021-12-08 24:00:00", nullptr},
        {"2021/12/08 09:58:16", nullptr},
        {"2021 -12-08 09:58:16", nullptr},  // a literal '-' does not skip white space
        {"2021-12-08", nullptr},
        {"2021-12-08 ", nullptr},
        {"2021-12-08 09:58", nullptr},
        {"20211208 095816", nullptr},
        {"", nullptr},
        {"1960-06-01 12:00:00", nullptr},
        {"1970-01-01 08:00:00", nullptr},  // the epoch itself
        {"1970-01-01 07:59:59", nullptr},
        {"99999999999-01-01 00:00:00", nullptr},  // does not fit an int
        {"-2147483648-01-01 00:00:00", nullptr},  // year - 1900 would overflow
        {"2021--2147483648-01 00:00:00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.same_as) {
            const int64_t expected = parse_time_text(c.same_as);
            EXPECT_GT(expected, 0);
            EXPECT_EQ(parse_time_text(c.text), expected);
        } else {
            EXPECT_EQ(parse_time_text(c.text), 0);
        }
    }
    EXPECT_EQ(parse_time_text("2021-12-08 09:58:16"), 1638928696);
    EXPECT_EQ(parse_time_text("1970-01-01 08:00:01"), 1);
}

// A text that is refused names the first field out of range, or what
// follows the time.
TEST(ParseTimeText, NamesWhatIsWrong) {
    use_zone(east8);
    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"2021-21-08 10:00:05", "month 21"},
        {"2021-00-08 10:00:05", "month 0"},
        {"2021-11-38 10:00:05", "day 38"},
        {"2021-11-31 10:00:05", "day 31"},
        {"2021-02-29 10:00:05", "day 29"},
        {"2021-12-07 34:00:05", "hour 34"},
        {"2021-12-07 10:60:05", "minute 60"},
        {"2021-12-07 10:00:-1", "second -1"},
        {"2021-12-08 10:00:05 garbage", "'garbage' after the time"},
        {"2021-12-08 10:00:15xyz", "'xyz' after the time"},
        {"2021-12-08 10:00:00.500", "'.500' after the time"},
        {"2021-12-08 10:00:5O", "'O' after the time"},
        {"2021/12/08 10:00:05", ""},  // not a date text at all: nothing to name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string fault;
        EXPECT_EQ(parse_time_text(c.text, &fault), 0);
        EXPECT_EQ(fault, c.fault);
    }
    std::string fault;
    EXPECT_GT(parse_time_text("2024-02-29 23:59:59", &fault), 0);  // a leap day
    EXPECT_EQ(fault, "");
}

// The command line's texts: the plain form or ISO 8601, with a zone that
// names the instant (the second pass through the hour the clocks went
// back over too) or without one in the machine's zone, where a time the
// clocks repeated or skipped is refused with the instants it could mean.
// The window's parse takes the first pass, as it always did.
TEST(ParseInstantText, IsoTextsAndLocalTimesThatNameOneInstant) {
    use_zone(new_york);
    const int64_t winter = 1638975605;      // 2021-12-08 10:00:05 EST, 15:00:05 UTC
    const int64_t first_pass = 1636263000;  // 2021-11-07 01:30:00 EDT, 05:30 UTC
    struct Case {
        const char* text;
        int64_t seconds;  // 0: refused
        const char* fault;
    };
    const Case cases[] = {
        {"2021-12-08 10:00:05", winter, ""},
        {"2021-12-08T10:00:05", winter, ""},
        {"2021-12-08T15:00:05Z", winter, ""},
        {"2021-12-08T10:00:05-05:00", winter, ""},
        {"2021-12-08T23:00:05+08:00", winter, ""},
        {"2021-12-08 15:00:05Z  ", winter, ""},
        {"2021-11-07T01:30:00-04:00", first_pass, ""},
        {"2021-11-07T01:30:00-05:00", first_pass + 3600, ""},
        {"2021-11-07 01:30:00", 0,
         "2021-11-07 01:30:00 is ambiguous: 2021-11-07T01:30:00-04:00 or "
         "2021-11-07T01:30:00-05:00 (give the offset)"},
        {"2021-03-14T02:30:00", 0,
         "2021-03-14 02:30:00 was skipped when the clocks went forward; the instants either "
         "side are 2021-03-14T01:59:59-05:00 and 2021-03-14T03:00:00-04:00"},
        {"2021-03-14T02:30:00-05:00", 1615707000, ""},  // an offset names it all the same
        {"2021-12-08T10:00:05+8:00", 0, "malformed offset '+8:00' (Z, +HH:MM or -HH:MM)"},
        {"2021-12-08T10:00:05+19:00", 0, "malformed offset '+19:00' (Z, +HH:MM or -HH:MM)"},
        {"2021-12-08T10:00:05Z junk", 0, "'junk' after the time"},
        {"2021-12-08T10:00:00.5Z", 0, "'.5Z' after the time"},
        {"2021-12-08T25:00:00Z", 0, "hour 25"},
        {"2021-12-08t10:00:05", 0, ""},
        {"1970-01-01T00:00:00Z", 0, ""},  // the epoch itself, as in the window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string fault;
        EXPECT_EQ(parse_instant_text(c.text, &fault), c.seconds);
        EXPECT_EQ(fault, c.fault);
    }
    EXPECT_EQ(parse_time_text("2021-11-07 01:30:00"), first_pass);
    EXPECT_EQ(parse_time_text("2021-12-08T10:00:05"), 0);
}

// Every pts from 1971 to 2099 converts back to pts / 1000, in summer as in
// winter time; only texts of the repeated hour at the end of summer time
// (the same text an hour earlier or later) are ambiguous and left out.
TEST(ParseTimeText, RoundTripsFormattedTexts) {
    for (const char* zone : {east8, new_york}) {
        SCOPED_TRACE(zone);
        use_zone(zone);
        const uint64_t first = 31536000000ULL;                         // 1971-01-01 UTC
        const uint64_t last = 4102444799000ULL;                        // 2099-12-31 23:59:59 UTC
        const uint64_t step = 7 * 3600000ULL + 13 * 60000ULL + 17123;  // drifts over the day
        int summer = 0, winter = 0, failures = 0;
        for (uint64_t pts = first; pts <= last; pts += step) {
            const std::string text = format_pts_text(pts);
            if (text == format_pts_text(pts + 3600000) || text == format_pts_text(pts - 3600000)) {
                continue;
            }
            const auto expected = static_cast<int64_t>(pts / 1000);
            if (parse_time_text(text) != expected && ++failures <= 5) {
                ADD_FAILURE() << "pts " << pts << " text " << text;
            }
            std::tm tm{};
            platform::local_time(expected, tm);
            ++(tm.tm_isdst > 0 ? summer : winter);
        }
        EXPECT_EQ(failures, 0);
        EXPECT_GT(winter, 0);
        if (zone == new_york) {
            EXPECT_GT(summer, 0);
        }
    }
}

// The hours on both sides of the 2021 switches in New York, second by second.
TEST(ParseTimeText, RoundTripsAroundSummerTimeSwitches) {
    use_zone(new_york);
    const uint64_t spring = 1615705200000ULL;  // 2021-03-14 03:00:00 EDT
    const uint64_t autumn = 1636264800000ULL;  // 2021-11-07 01:00:00 EST, the second 01:00
    for (uint64_t pts = spring - 3600000; pts < spring + 3600000; pts += 1000) {
        ASSERT_EQ(parse_time_text(format_pts_text(pts)), static_cast<int64_t>(pts / 1000))
            << format_pts_text(pts);
    }
    EXPECT_EQ(format_pts_text(spring - 1000), "2021-03-14 01:59:59");
    EXPECT_EQ(format_pts_text(spring), "2021-03-14 03:00:00");
    // Outside the repeated hour 01:00-01:59 the texts convert back exactly.
    for (uint64_t pts : {autumn - 3600000 - 1000, autumn + 3600000, autumn + 7200000}) {
        EXPECT_EQ(parse_time_text(format_pts_text(pts)), static_cast<int64_t>(pts / 1000))
            << format_pts_text(pts);
    }
}

// The offset is the zone's at that instant: summer time, half hours and
// zones west of Greenwich; the UTC text does not depend on the zone.
TEST(IsoText, CarriesTheOffsetOfTheInstant) {
    struct Case {
        const char* tz;
        uint64_t pts;
        const char* local;
        const char* offset;
    };
    const Case cases[] = {
        {east8, 1638928800999ULL, "2021-12-08T10:00:00+0800", "+0800"},
        {new_york, 1625155200000ULL, "2021-07-01T12:00:00-0400", "-0400"},
        {new_york, 1610730000000ULL, "2021-01-15T12:00:00-0500", "-0500"},
        {"IST-5:30", 1638928800000ULL, "2021-12-08T07:30:00+0530", "+0530"},
        {"NST3:30", 1638928800000ULL, "2021-12-07T22:30:00-0330", "-0330"},
        {"UTC0", 0, "1970-01-01T00:00:00+0000", "+0000"},
        // Across a year end: the local date is a day ahead of UTC.
        {east8, 1640966400000ULL, "2022-01-01T00:00:00+0800", "+0800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.pts));
        use_zone(c.tz);
        EXPECT_EQ(format_iso_local_text(c.pts), c.local);
        EXPECT_EQ(utc_offset_text(c.pts), c.offset);
    }
    use_zone(new_york);
    EXPECT_EQ(format_iso_utc_text(1638928800999ULL), "2021-12-08T02:00:00Z");
    EXPECT_EQ(format_iso_utc_text(1640966400000ULL), "2021-12-31T16:00:00Z");
    // Leap days, a century that is no leap year, and the epoch.
    EXPECT_EQ(format_iso_utc_text(951782400000ULL), "2000-02-29T00:00:00Z");
    EXPECT_EQ(format_iso_utc_text(4107542399000ULL), "2100-02-28T23:59:59Z");
    EXPECT_EQ(format_iso_utc_text(4107542400000ULL), "2100-03-01T00:00:00Z");
    EXPECT_EQ(format_iso_utc_text(0), "1970-01-01T00:00:00Z");
    // Every 970679th second (11 days and a bit) over four centuries agrees
    // with the C library.
    for (int64_t t = 0; t < 13000000000LL; t += 10007 * 97) {
        const std::time_t tt = static_cast<std::time_t>(t);
        const std::tm tm = *std::gmtime(&tt);
        char want[32];
        std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%SZ", &tm);
        ASSERT_EQ(format_iso_utc_text(static_cast<uint64_t>(t) * 1000), want) << t;
    }
}

TEST(MakeExportFileName, KeepsTheMilliseconds) {
    use_zone(east8);
    EXPECT_EQ(make_export_file_name(1638928696123ULL), "20211208_095816_123.mp4");
    EXPECT_EQ(make_export_file_name(1638928696007ULL), "20211208_095816_007.mp4");
    EXPECT_EQ(make_export_file_name(1638928696000ULL), "20211208_095816_000.mp4");
}

// An instant that localtime_r cannot break down gets the zero date, which
// keeps the blank of a date text and which the parser rejects.
TEST(DateText, InstantWithoutLocalFieldsGetsTheZeroDate) {
    use_zone(east8);
    const std::string text = format_local_date_text(nullptr);
    EXPECT_EQ(text, "0000-00-00 00:00:00");
    EXPECT_EQ(parse_time_text(text), 0);
    std::string date, time;
    split_date_text(text, date, time);
    EXPECT_EQ(date, "0000-00-00");
    EXPECT_EQ(time, "00:00:00");
    EXPECT_EQ(format_local_export_file_name(nullptr, 7), "00000000_000000_007.mp4");
}

#ifdef _WIN32
// The C runtime's 64-bit local time ends with the year 3000.
TEST(DateText, TheYear3000IsTheLastOneOnWindows) {
    use_zone("UTC0");
    const uint64_t last_second_of_3000 = 32535215999ULL;
    EXPECT_EQ(format_pts_text(last_second_of_3000 * 1000 + 999), "3000-12-31 23:59:59");
    EXPECT_EQ(parse_time_text("3000-12-31 23:59:59"), static_cast<int64_t>(last_second_of_3000));
    EXPECT_EQ(parse_time_text("3001-01-02 00:00:00"), 0);
    EXPECT_EQ(format_pts_text(UINT64_MAX), "0000-00-00 00:00:00");
    EXPECT_EQ(make_export_file_name(UINT64_MAX), "00000000_000000_615.mp4");
}
#else
TEST(DateText, LargestPtsStillBreaksDown) {
    use_zone(east8);
    const std::string text = format_pts_text(UINT64_MAX);
    EXPECT_NE(text, "0000-00-00 00:00:00");
    EXPECT_EQ(parse_time_text(text), static_cast<int64_t>(UINT64_MAX / 1000));
}
#endif

TEST(DurationText, PrintsSecondsAndThreeDigitMilliseconds) {
    struct Case {
        uint64_t start, end;
        const char* text;
    };
    const Case cases[] = {
        {0, 12345, "12.345"},
        {1000, 2005, "1.005"},
        {5, 1004, "0.999"},
        {1638928696000ULL, 1638928697000ULL, "1.000"},
        {0, 0, "0.000"},
        {2000, 500, "-1.-500"},          // a negative count prints as the formats say
        {0, (1ULL << 32) + 5, "0.005"},  // the difference is cut to 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(duration_text(c.start, c.end), c.text) << c.start << " " << c.end;
    }
}

TEST(RangeLabel, PrintsTheSecondsBetween) {
    EXPECT_EQ(range_label(1638928696, 1638928696 + 3600), "3600sec");
    EXPECT_EQ(range_label(100, 40), "-60sec");
    EXPECT_EQ(range_label(0, 0), "0sec");
}

TEST(JoinDateTime, CutsTheJoinedTextAt511) {
    const std::string d500(500, '1'), d510(510, '1'), d600(600, '1');
    const std::string t20(20, '2');
    struct Case {
        const std::string& date;
        std::string expected;
    };
    const Case cases[] = {
        {d500, d500 + " " + t20.substr(0, 10)},
        {d510, d510 + " "},
        {d600, d600.substr(0, 511)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(join_date_time(c.date, t20), c.expected) << c.date.size();
    }
    use_zone(east8);
    EXPECT_EQ(join_date_time("2021-12-08", "09:58:16"), "2021-12-08 09:58:16");
    EXPECT_EQ(parse_time_text(join_date_time("2021-12-08", "")), 0);
}

TEST(SplitDateText, SplitsAtTheFirstBlank) {
    struct Case {
        const char *text, *date, *time;
    };
    const Case cases[] = {
        {"2021-12-08 09:58:16", "2021-12-08", "09:58:16"},
        {"a b c", "a", "b c"},
        {"nodate", "nodate", ""},
        {" lead", "", "lead"},
    };
    for (const Case& c : cases) {
        std::string date = "old", time = "old";
        split_date_text(c.text, date, time);
        EXPECT_EQ(date, c.date) << c.text;
        EXPECT_EQ(time, c.time) << c.text;
    }
}

}  // namespace

TEST(ClockOffset, ReadsSignedHoursMinutesSecondsAndMilliseconds) {
    struct Case {
        const char* text;
        int64_t ms;
    };
    const Case good[] = {
        {"+00:00:10", 10000},
        {"-00:00:10", -10000},
        {"00:00:10", 10000},
        {"-01:30:00.250", -5400250},
        {"+123456:00:00", 123456LL * 3600000},
        {"+0:00:00.001", 1},
        {"-00:00:00", 0},
        {"+00:59:59.999", 3599999},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        int64_t ms = 7;
        ASSERT_TRUE(parse_clock_offset(c.text, ms));
        EXPECT_EQ(ms, c.ms);
    }
    for (const char* bad : {"", "10", "+10", "00:10", "+00:60:00", "+00:00:60", "+00:00:10.5",
                            "+00:00:10.0000", "+00:00:10.", "--00:00:10", "+1234567:00:00",
                            " +00:00:10", "+00:00:10 ", "+00:0a:10", "+00:00:10Z", "+00-00-10"}) {
        SCOPED_TRACE(bad);
        int64_t ms = 0;
        EXPECT_FALSE(parse_clock_offset(bad, ms));
    }
    EXPECT_EQ(clock_offset_text(-10000), "-00:00:10.000");
    EXPECT_EQ(clock_offset_text(5400250), "+01:30:00.250");
    EXPECT_EQ(clock_offset_text(0), "+00:00:00.000");
}

// A zone chosen for the texts and a recorder clock that ran behind: the
// operator's texts are true time in that zone, the texts inside an output
// and its file name stay on the recorder's clock in that zone.
class chosen_clock : public testing::Test {
  protected:
    void SetUp() override { use_zone(new_york); }  // the machine's, which must not matter
    void TearDown() override {
        set_text_zone(time_zone());
        set_clock_offset(0);
        use_zone(east8);
    }
    static void choose(const char* zone, int64_t offset_ms) {
        time_zone z;
        std::string error;
        ASSERT_EQ(time_zone::from_text(zone, z, error), 0) << error;
        set_text_zone(z);
        set_clock_offset(offset_ms);
    }
};

TEST_F(chosen_clock, TextsOfAFixedZoneAndAnOffset) {
    choose("+08:00", -10000);               // the recorder's clock ran 10 s behind
    const uint64_t pts = 1638928800123ULL;  // 2021-12-08 10:00:00.123 at +08:00 on the recorder
    EXPECT_EQ(format_recorder_text(pts), "2021-12-08 10:00:00");
    EXPECT_EQ(format_pts_text(pts), "2021-12-08 10:00:10");
    EXPECT_EQ(make_export_file_name(pts), "20211208_100000_123.mp4");
    EXPECT_EQ(format_iso_local_text(pts), "2021-12-08T10:00:00+0800");
    EXPECT_EQ(format_iso_utc_ms(true_ms_of(pts)), "2021-12-08T02:00:10.123Z");
    EXPECT_EQ(format_iso_zone_ms(true_ms_of(pts)), "2021-12-08T10:00:10.123+08:00");
    EXPECT_EQ(zone_label(pts), "UTC+08:00");
    // A typed true time reads back on the recorder's clock.
    const int64_t seconds = parse_time_text("2021-12-08 10:00:10");
    EXPECT_EQ(seconds, 1638928810);
    uint64_t recorder = 0;
    ASSERT_TRUE(recorder_pts_of(seconds * 1000, recorder));
    EXPECT_EQ(recorder, 1638928800000ULL);
    // Before the epoch on the recorder's clock, or a true instant before
    // the epoch: no pts, the zero date.
    EXPECT_FALSE(recorder_pts_of(5000, recorder));
    set_clock_offset(10000);
    EXPECT_EQ(format_pts_text(9999), "0000-00-00 00:00:00");
    EXPECT_EQ(format_pts_text(UINT64_MAX), format_recorder_text(UINT64_MAX - 10000));
}

TEST_F(chosen_clock, UtcAndNegativeOffsets) {
    struct Case {
        const char* zone;
        const char* text;
        const char* iso;
        const char* label;
    };
    const Case cases[] = {
        {"UTC", "2021-12-08 02:00:00", "2021-12-08T02:00:00.999+00:00", "UTC+00:00"},
        {"-05:30", "2021-12-07 20:30:00", "2021-12-07T20:30:00.999-05:30", "UTC-05:30"},
        {"+14:00", "2021-12-08 16:00:00", "2021-12-08T16:00:00.999+14:00", "UTC+14:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        choose(c.zone, 0);
        EXPECT_EQ(format_pts_text(1638928800999ULL), c.text);
        EXPECT_EQ(format_iso_zone_ms(1638928800999LL), c.iso);
        EXPECT_EQ(zone_label(1638928800999ULL), c.label);
        EXPECT_EQ(parse_time_text(c.text), 1638928800);
    }
    EXPECT_EQ(format_iso_utc_ms(-1), "1969-12-31T23:59:59.999Z");
}

#ifndef _WIN32
// Europe/London from the system's zone database, where it is installed:
// the texts follow its summer time whatever the machine's zone.
TEST_F(chosen_clock, TextsOfANamedZoneAcrossSummerTime) {
    time_zone z;
    std::string error;
    if (time_zone::from_text("Europe/London", z, error) != 0)
        GTEST_SKIP() << "no zone database: " << error;
    set_text_zone(z);
    const uint64_t spring = 1616893200000ULL;  // 2021-03-28 01:00:00 UTC
    EXPECT_EQ(format_pts_text(spring - 1000), "2021-03-28 00:59:59");
    EXPECT_EQ(format_pts_text(spring), "2021-03-28 02:00:00");
    EXPECT_EQ(format_iso_zone_ms(static_cast<int64_t>(spring) - 1),
              "2021-03-28T00:59:59.999+00:00");
    EXPECT_EQ(format_iso_zone_ms(static_cast<int64_t>(spring)), "2021-03-28T02:00:00.000+01:00");
    EXPECT_EQ(format_iso_local_text(spring), "2021-03-28T02:00:00+0100");
    EXPECT_EQ(make_export_file_name(spring), "20210328_020000_000.mp4");
    EXPECT_EQ(parse_time_text("2021-03-28 02:00:00"), 1616893200);
    EXPECT_EQ(parse_time_text("2021-03-28 00:59:59"), 1616893199);
    for (uint64_t pts = spring - 7200000; pts < spring + 7200000; pts += 1000)
        ASSERT_EQ(parse_time_text(format_pts_text(pts)), static_cast<int64_t>(pts / 1000));
}
#endif
