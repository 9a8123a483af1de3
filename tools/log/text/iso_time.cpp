#include "tools/log/text/iso_time.h"

#include <cstdio>

namespace sensorlog::text {

namespace {

struct CivilDate {
    long long year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

// The proleptic Gregorian date of a count of days since 1970-01-01: plain
// arithmetic, the same on every system (eras of 400 years, each year
// counted from March so that the leap day comes last).
CivilDate civil_date(long long days) {
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long day_of_era = days - era * 146097;
    long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    long long month_from_march = (5 * day_of_year + 2) / 153;
    int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    int month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string iso_time(WallTime time) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    constexpr long long MS_PER_DAY = 86400000;
    long long days = since_epoch / MS_PER_DAY;
    long long in_day = since_epoch % MS_PER_DAY;
    if (in_day < 0) {
        in_day += MS_PER_DAY;
        days--;
    }
    CivilDate date = civil_date(days);
    long long seconds = in_day / 1000;
    char text[80];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%03lldZ", date.year, date.month, date.day,
                  seconds / 3600, seconds / 60 % 60, seconds % 60, in_day % 1000);
    return text;
}

std::string iso_time(const std::optional<WallTime> &time) { return time ? iso_time(*time) : std::string(); }

}  // namespace sensorlog::text
