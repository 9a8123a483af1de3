/*
 * Turns an event into one line of text: its time in UTC, the name of its kind, then its fields as
 * name=value. event_line drives this: iso_time splits the time into days and milliseconds of the
 * day, civil_date turns the days into a date, and shown_value quotes where needed. state_name
 * stands apart and names a follower's state. Nothing is kept between calls.
 */
#include "tools/log/follow_events.h"

#include <array>
#include <cstdio>

namespace sensorlog {

const char *event_name(EventKind kind) {
    switch (kind) {
    case EventKind::waiting: return "waiting";
    case EventKind::following: return "following";
    case EventKind::run_started: return "run-started";
    case EventKind::samples_missing: return "samples-missing";
    case EventKind::adapter_lost: return "adapter-lost";
    case EventKind::adapter_back: return "adapter-back";
    case EventKind::stalled: return "stalled";
    case EventKind::lines_again: return "lines-again";
    case EventKind::run_ended: return "run-ended";
    case EventKind::limit_failed: return "limit-failed";
    case EventKind::log_replaced: return "log-replaced";
    case EventKind::log_truncated: return "log-truncated";
    case EventKind::line_cut: return "line-cut";
    case EventKind::write_failed: return "write-failed";
    case EventKind::picture_failed: return "picture-failed";
    case EventKind::page_failed: return "page-failed";
    case EventKind::follower_restarted: return "follower-restarted";
    case EventKind::messages_dropped: return "messages-dropped";
    case EventKind::log_ended: return "log-ended";
    }
    // Reached only by a value that has no case above; without a default, compilers can warn of a
    // kind left out.
    return "unknown";
}

const char *state_name(State state) {
    switch (state) {
    case State::waiting: return "waiting";
    case State::running: return "running";
    case State::stalled: return "stalled";
    case State::adapter_lost: return "adapter-lost";
    case State::ended: return "ended";
    }
    return "unknown";
}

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
    // Moves day 0 from 1970-01-01 to 0000-03-01, so that eras start on a 1 March: day 0 becomes
    // 719468, which is era 4, day 135080.
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down; day_of_era
    // then stays within 0 to 146096.
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long day_of_era = days - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives 0 to 399, even on the
    // era's last day.
    long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // From March, each five months hold 153 days; day 306 gives month 10, which is January, and
    // day 1.
    long long month_from_march = (5 * day_of_year + 2) / 153;
    int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    int month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    // January and February close a year counted from March, so they belong to the next calendar
    // year: 369 + 1600 + 1 = 1970.
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string iso_time(WallTime time) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    constexpr long long MS_PER_DAY = 86400000;
    long long days = since_epoch / MS_PER_DAY;
    long long in_day = since_epoch % MS_PER_DAY;
    // Before 1970 the remainder is negative: -1 ms becomes 86399999 of day -1, shown as
    // 1969-12-31T23:59:59.999Z.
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

namespace {

std::string shown_value(const std::string &value) {
    // An empty value is quoted too, so that it shows as "". A backslash alone does not call for
    // quotes and stays unescaped.
    if (!value.empty() && value.find_first_of(" \"") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::string event_line(const Event &event) {
    // The dash holds the time's place, so the kind is still the second word.
    std::string line = event.time ? iso_time(*event.time) : std::string("-");
    line += ' ';
    line += event_name(event.kind);
    for (const EventField &field : event.fields) line += ' ' + field.name + '=' + shown_value(field.value);
    return line;
}

}  // namespace sensorlog
