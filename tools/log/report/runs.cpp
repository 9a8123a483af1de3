/*
 * Splits a log into logging runs as its lines come and gathers each run's samples, retry lines and
 * outages. ReportReader::line takes off the receive stamp, keeps it in time_ and passes the rest
 * to the log parser, whose callbacks send each item on to ReportRuns with that time. Lines that
 * fit no open run wait in LinesBetweenRuns until a sample claims them or a pass line drops them.
 * The parser must report a run's end before the next run's first sample, because that report is
 * what closes the open run.
 */
#include "tools/log/report/runs.h"

#include "tools/log/reading/line_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sensorlog::report {
namespace {

constexpr char STAMP_SEPARATOR = '\t';

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // Counting the year from March puts the leap day last, so no month needs a leap case.
    // 1970-01-01 becomes year 1969: era 4, year_of_era 369, day_of_year 306, day_of_era 135080,
    // and 584388 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t year_of_era = year - era * 400;
    int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// Reads the digits of text[at, at + count) as a number; -1 when one is not a digit.
int64_t digits_at(std::string_view text, std::size_t at, std::size_t count) {
    int64_t value = 0;
    for (std::size_t i = at; i < at + count; i++) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

void LinesBetweenRuns::hold(reading::RetryLine line, const std::optional<double> &time) {
    // The time goes into the held record and the line into a counter, because the two are claimed
    // apart: take_record hands over the record, sample_into the counts.
    held_.line_at(time);
    if (line == reading::RetryLine::CrcError) {
        held_crc_errors_++;
    } else {
        held_in_progress_++;
    }
}

void LinesBetweenRuns::hold(const reading::OutageLine &line, const std::optional<double> &time) {
    held_.add_outage_line(line, time);
}

void LinesBetweenRuns::pass_line() {
    pass_since_sample_ = true;
    held_crc_errors_ = 0;
    held_in_progress_ = 0;
    held_ = reading::RunRecord();
}

void LinesBetweenRuns::sample_into(RunAccumulator &samples) {
    for (; held_crc_errors_ > 0; held_crc_errors_--) samples.add_line(reading::RetryLine::CrcError);
    for (; held_in_progress_ > 0; held_in_progress_--) samples.add_line(reading::RetryLine::InProgress);
    pass_since_sample_ = false;
}

void ReportRuns::sample(int run, const ReportSample &sample) {
    // The run number is not compared: a new run starts only when take_run has emptied current_.
    if (!current_) {
        current_.emplace();
        current_->number = run;
        current_->record = between_.take_record();
    }
    ReportRun &current = *current_;
    // Held retry lines were printed before this sample, so they enter the accumulator first.
    between_.sample_into(current.samples);
    current.samples.add_sample(sample);
    current.record.line_at(sample.received_s);
}

void ReportRuns::retry(reading::RetryLine line, const std::optional<double> &time) {
    // With no open run, as before the first sample or just after take_run, the line waits for the
    // next one.
    if (!in_run()) {
        between_.hold(line, time);
        return;
    }
    current_->samples.add_line(line);
    current_->record.line_at(time);
}

void ReportRuns::outage(const reading::OutageLine &line, const std::optional<double> &time) {
    if (in_run()) {
        current_->record.add_outage_line(line, time);
    } else {
        between_.hold(line, time);
    }
}

ReportRun ReportRuns::take_run() {
    ReportRun run = current_ ? std::move(*current_) : ReportRun();
    // Moving out of an optional leaves it engaged, so without the reset the next sample would join
    // the run just handed over.
    current_.reset();
    return run;
}

void ReportReader::line(std::string_view text, std::string_view ending) {
    // A follower's copy stamps each line with the time it was received.
    time_.reset();
    std::size_t tab = text.find(STAMP_SEPARATOR);
    if (tab != std::string_view::npos) {
        time_ = parse_utc_time(text.substr(0, tab));
        // A tab ends a stamp only after a valid time or at the very start; any other tab is part
        // of the log line. An empty stamp leaves time_ unset but still marks the log as stamped.
        if (time_ || tab == 0) {
            text.remove_prefix(tab + 1);
            stamped_ = true;
        }
    }
    reader_.line(text, ending);
}

void ReportReader::sample(const reading::Sample &sample, const reading::Run &run) {
    samples_++;
    ReportSample point;
    point.number = sample.number;
    point.pressure = sample.pressure;
    point.temperature = sample.temperature;
    point.received_s = time_;
    point.in_progress = reading::measured_in_progress(sample.status);
    runs_.sample(run.number, point);
}

void ReportReader::run_ended(const reading::Run &run) {
    // The parser knows best which runs the program went on after, and the
    // device and port of each.
    ReportRun ended = runs_.take_run();
    ended.finished = run.finished;
    ended.record.sensor = run.rom;
    ended.record.port = run.port;
    ended.record.end(ended.finished);
    ended_(std::move(ended));
}

void ReportReader::other(reading::LineKind kind, std::string_view line) {
    switch (kind) {
    case reading::LineKind::Retry:
        // The result is dereferenced unchecked, so the parser's kind and retry_line must agree on
        // what a retry line is.
        runs_.retry(*reading::retry_line(line), time_);
        break;
    case reading::LineKind::Outage:
        runs_.outage(*reading::outage_line(line), time_);
        break;
    case reading::LineKind::Pass:
        runs_.pass_line();
        break;
    case reading::LineKind::Sample:  // samples and skipped lines are told apart
    case reading::LineKind::Unknown:
    case reading::LineKind::Notice:
    case reading::LineKind::Blank:
        break;
    }
}

std::optional<double> parse_utc_time(std::string_view text) {
    // 2026-12-26T10:41:22Z or 2026-12-26T10:41:22.123Z
    constexpr std::size_t WHOLE_SECONDS = 19;
    if (text.size() < WHOLE_SECONDS + 1 || text.back() != 'Z') return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    int64_t year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    int64_t hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    // Second 60 admits a leap second, which comes out equal to second 0 of the next minute.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    double fraction = 0;
    // The dot is counted too: .123 gives 4 and a fraction of 123 / 1000. The limits below thus
    // allow one to nine digits.
    std::size_t fraction_digits = text.size() - WHOLE_SECONDS - 1;
    if (fraction_digits > 0) {
        if (text[WHOLE_SECONDS] != '.' || fraction_digits < 2 || fraction_digits > 10) return std::nullopt;
        int64_t value = digits_at(text, WHOLE_SECONDS + 1, fraction_digits - 1);
        if (value < 0) return std::nullopt;
        fraction = static_cast<double>(value) / std::pow(10.0, static_cast<double>(fraction_digits - 1));
    }
    int64_t seconds = ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
    return static_cast<double>(seconds) + fraction;
}

ReportLog read_report_log(std::string_view text) {
    ReportLog log;
    ReportReader reader([&log](ReportRun &&run) { log.runs.push_back(std::move(run)); });
    reading::LineReader lines([&reader](std::string_view line, std::string_view ending, bool /*cut*/) { reader.line(line, ending); });
    lines.feed(text);
    // Lines flow from lines into reader, so lines ends first, and whatever it still hands on
    // arrives before the reader closes the last run.
    lines.end();
    reader.end();
    log.stamped = reader.stamped();
    log.skipped_lines = reader.skipped_lines();
    return log;
}

}  // namespace sensorlog::report
