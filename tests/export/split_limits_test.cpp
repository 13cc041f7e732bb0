// The texts of the split limits: sizes with ffmpeg's unit suffixes,
// durations in units or as a clock reading; everything else refused.
#include "export/split_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// A plain suffix multiplies by powers of 1000 and one with an i by powers of 1024: 300K is 300 *
// 1000, 256Ki is 256 * 1024 = 262144. Overflow is refused in the product as well as in the digits:
// 20000000 fits easily, but times 2^40 it passes 64 bits.
TEST(split_limits, sizes) {
    struct row {
        const char* text;
        bool ok;
        uint64_t bytes;
    } const rows[] = {
        {"4G", true, 4000000000ull},  // fits FAT32
        {"4Gi", true, 4294967296ull},
        {"300K", true, 300000},
        {"300k", true, 300000},
        {"256Ki", true, 262144},
        {"700M", true, 700000000},
        {"700Mi", true, 734003200},
        {"2T", true, 2000000000000ull},
        {"123456", true, 123456},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},  // past 64 bits
        {"20000000Ti", false, 0},
        {"0", false, 0},
        {"0G", false, 0},
        {"", false, 0},
        {"G", false, 0},
        {"4X", false, 0},
        {"4 G", false, 0},
        {"-1", false, 0},
        {"1.5G", false, 0},
        {"4GB", false, 0},
        {"4iG", false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        uint64_t bytes = 0;
        EXPECT_EQ(parse_size_text(r.text, bytes), r.ok);
        // On refusal the output is left unchecked, so the 0 in the refused rows is only a filler.
        if (r.ok) {
            EXPECT_EQ(bytes, r.bytes);
        }
    }
}

// Clock fields are read from the right: 1:02:03.5 is 3600 + 120 + 3 seconds and 500 ms, 3723500
// ms. The leading field may pass 59, as in 100:00:00, but a later one may not, so 1:60 is refused.
// Once a unit has been used, a number without one is refused too, as in 1h30.
TEST(split_limits, durations) {
    struct row {
        const char* text;
        bool ok;
        uint64_t ms;
    } const rows[] = {
        {"30m", true, 1800000},
        {"1h30m", true, 5400000},
        {"1h", true, 3600000},
        {"90s", true, 90000},
        {"1500ms", true, 1500},
        {"1m30s", true, 90000},
        {"1800", true, 1800000},  // plain seconds
        {"00:30:00", true, 1800000},
        {"30:00", true, 1800000},
        {"1:02:03.5", true, 3723500},
        {"100:00:00", true, 360000000},
        {"0", false, 0},
        {"0s", false, 0},
        {"00:00", false, 0},
        {"", false, 0},
        {"30x", false, 0},
        {"1h30", false, 0},
        {"m", false, 0},
        {"1:60", false, 0},
        {"1:2:3:4", false, 0},
        {"1:02:03.5000", false, 0},
        {"-5s", false, 0},
        {"5 s", false, 0},
        {"99999999999999999999s", false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        uint64_t ms = 0;
        EXPECT_EQ(parse_duration_text(r.text, ms), r.ok);
        if (r.ok) {
            EXPECT_EQ(ms, r.ms);
        }
    }
}
