// Civil dates and day counts (the era arithmetic of 400-year cycles).
#include "catalog/civil_date.h"

#include <climits>

namespace {

// Converts between day counts and civil dates by counting in 400-year eras of 146097 days, with
// years that start in March. Division here rounds down, where C++ rounds toward zero, so instants
// before 1970 work: -1 second gives day -1 and second 86399, which is 23:59:59. utc_fields and
// fields_as_utc_seconds both build on days_from_civil.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // January and February belong to the year before, which puts the leap day at the very end of a
    // year.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floor_div(year, 400);
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 gives
    // 584388 and day_of_era is 135080, so the result is 0.
    return era * 146097 + day_of_era - 719468;
}

int weekday_of_days(int64_t days) {
    // 1970-01-01 was a Thursday.
    const int64_t d = days + 4;
    return static_cast<int>(d - floor_div(d, 7) * 7);
}

bool utc_fields(int64_t seconds, std::tm& out) {
    const int64_t days = floor_div(seconds, 86400);
    const auto second_of_day = static_cast<int>(seconds - days * 86400);
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t day_of_era = z - era * 146097;
    // Takes the leap days out before dividing: the era's last day, 146096, becomes 145999 and
    // gives year 399, where a plain division would give 400.
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    // Checked before out is touched, so a failed call leaves it as it was.
    if (year - 1900 < INT_MIN || year - 1900 > INT_MAX)
        return false;
    out = std::tm{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    out.tm_hour = second_of_day / 3600;
    out.tm_min = second_of_day / 60 % 60;
    out.tm_sec = second_of_day % 60;
    out.tm_wday = weekday_of_days(days);
    out.tm_yday = static_cast<int>(days - days_from_civil(year, 1, 1));
    return true;
}

int64_t fields_as_utc_seconds(const std::tm& t) {
    const int64_t months = static_cast<int64_t>(t.tm_mon);
    // tm_mon 12 carries into January of the next year, and -1 into December of the year before.
    const int64_t year = static_cast<int64_t>(t.tm_year) + 1900 + floor_div(months, 12);
    const int64_t month = months - floor_div(months, 12) * 12 + 1;
    const int64_t days = days_from_civil(year, month, 1) + t.tm_mday - 1;
    return days * 86400 + static_cast<int64_t>(t.tm_hour) * 3600 +
           static_cast<int64_t>(t.tm_min) * 60 + t.tm_sec;
}
