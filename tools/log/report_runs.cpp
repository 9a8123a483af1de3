/*
 * Builds the logging runs of a whole log held in memory. strip_stamps parts the receive times from
 * the text, parse_log parses what is left, and feed_lines walks that text again, matching each
 * line by number with its time and the parser's findings. ReportRuns puts a line into the last run
 * or, after a pass line, into a pending store that the next sample claims and another pass line
 * clears. All these walks must count lines alike, or times and samples would land on the wrong
 * lines.
 */
#include "tools/log/report_runs.h"

#include "tools/log/log_lines.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace sensorlog {
namespace {

constexpr std::string_view CRC_ERROR_LINE = "CRC_ERROR";
constexpr std::string_view IN_PROGRESS_STATUS = "Measurement in Progress";
constexpr char STAMP_SEPARATOR = '\t';

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    // Subtracting 399 makes the division round down below zero: January of year 0 counts as year
    // -1, which is year 399 of era -1.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t year_of_era = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// Reads the digits of text[at, at + count) as a number; -1 when one is not a digit.
int64_t digits_at(std::string_view text, std::size_t at, std::size_t count) {
    int64_t value = 0;
    for (std::size_t i = at; i < at + count; i++) {
        // The size check makes a text that ends early give -1 instead of a read past its end.
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A log parted from its stamps. times has an entry for every line, empty when the line had no
// readable time, so that a line number leads straight to its time.
struct StrippedLog {
    std::string text;                          // the log without its stamps
    std::vector<std::optional<double>> times;  // by line number - 1
    bool stamped = false;
};

// Takes the stamps off a follower's copy of a log; a log without stamps
// comes back as it is.
StrippedLog strip_stamps(std::string_view text) {
    StrippedLog stripped;
    stripped.text.reserve(text.size());
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // The newline stays with its line, so stripping changes neither the line count nor the
        // endings.
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        std::optional<double> time;
        std::size_t tab = line.find(STAMP_SEPARATOR);
        if (tab != std::string_view::npos) {
            time = parse_utc_time(line.substr(0, tab));
            // An empty stamp is removed as well, though it gives no time. Text before a tab that
            // is not a time stays, as part of the line.
            if (time || tab == 0) {
                line.remove_prefix(tab + 1);
                stripped.stamped = true;
            }
        }
        stripped.times.push_back(time);
        stripped.text.append(line);
    }
    return stripped;
}

// Goes over the lines of a log again, handing each to the runs in order:
// samples with the run the parser gave them, and the other lines as the
// classifier tells them apart.
void feed_lines(std::string_view text, const Log &log, const std::vector<std::optional<double>> &times,
                ReportRuns &runs) {
    // Keyed by the parser's line numbers, which must count from 1 as line_number does. The
    // pointers lead into log.samples, which must outlive the walk unchanged.
    std::unordered_map<std::size_t, const Sample *> samples;
    for (const Sample &sample : log.samples) samples[sample.line] = &sample;
    std::unordered_set<std::size_t> skipped;
    for (const SkippedLine &line : log.skipped) skipped.insert(line.line);

    std::size_t line_number = 0;
    while (!text.empty()) {
        line_number++;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A CRLF ending would otherwise leave a '\r' that makes the comparison with CRC_ERROR_LINE
        // fail.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::optional<double> &time = times[line_number - 1];

        auto found = samples.find(line_number);
        if (found != samples.end()) {
            const Sample &sample = *found->second;
            ReportSample point;
            point.number = sample.number;
            point.pressure = sample.pressure;
            point.temperature = sample.temperature;
            point.received_s = time;
            point.in_progress = sample.status.find(IN_PROGRESS_STATUS) != std::string::npos;
            runs.sample(sample.run, point);
            continue;
        }
        if (skipped.count(line_number) != 0) continue;
        Sample ignored;
        switch (classify_line(line, ignored)) {
        case LineKind::Retry:
            // A retry line with any other text than the CRC error counts as a measurement in
            // progress.
            runs.retry(line == CRC_ERROR_LINE ? RetryLine::CrcError : RetryLine::InProgress, time);
            break;
        case LineKind::Outage:
            runs.outage(*outage_line(line), time);
            break;
        case LineKind::Pass:
            runs.pass_line();
            break;
        case LineKind::Sample:  // every sample the parser read is handed on above
        case LineKind::Notice:
        case LineKind::Blank:
        case LineKind::Unknown:
            break;
        }
    }
}

}  // namespace

void ReportRuns::sample(int run, const ReportSample &sample) {
    if (runs_.empty() || runs_.back().number != run) {
        // A new number without a pass line in between also shows that the program went on after
        // the last run. After a pass line that run is already finished and is not ended again
        // here.
        if (!runs_.empty() && !runs_.back().finished) {
            runs_.back().finished = true;
            end_run();
        }
        runs_.emplace_back();
        runs_.back().number = run;
        runs_.back().record = std::move(pending_);
        // A moved-from record has no promised content, so it is replaced before lines are held in
        // it again.
        pending_ = RunRecord();
    }
    ReportRun &current = runs_.back();
    // Counting down to zero keeps the run's next sample from claiming the same lines again.
    for (; pending_crc_errors_ > 0; pending_crc_errors_--) current.samples.add_line(RetryLine::CrcError);
    for (; pending_in_progress_ > 0; pending_in_progress_--) current.samples.add_line(RetryLine::InProgress);
    current.samples.add_sample(sample);
    current.record.line_at(sample.received_s);
    pass_since_sample_ = false;
}

void ReportRuns::retry(RetryLine line, const std::optional<double> &time) {
    // The flag is cleared only in sample, once a run has been added, so runs_.back() exists here.
    if (!pass_since_sample_) {
        runs_.back().samples.add_line(line);
        runs_.back().record.line_at(time);
        return;
    }
    pending_.line_at(time);
    if (line == RetryLine::CrcError) {
        pending_crc_errors_++;
    } else {
        pending_in_progress_++;
    }
}

// The conditional yields a reference, so the line lands in the chosen record itself and not in a
// copy.
void ReportRuns::outage(const OutageLine &line, const std::optional<double> &time) {
    (pass_since_sample_ ? pending_ : runs_.back().record).add_outage_line(line, time);
}

void ReportRuns::end_run() { runs_.back().record.end(runs_.back().finished); }

void ReportRuns::pass_line() {
    // Of several pass lines in a row only the first ends the run.
    if (!runs_.empty() && !pass_since_sample_) {
        runs_.back().finished = true;
        end_run();
    }
    pass_since_sample_ = true;
    pending_crc_errors_ = 0;
    pending_in_progress_ = 0;
    pending_ = RunRecord();
}

std::optional<double> parse_utc_time(std::string_view text) {
    // 2026-12-26T10:41:22Z or 2026-12-26T10:41:22.123Z
    constexpr std::size_t WHOLE_SECONDS = 19;
    // Twenty characters is the shortest form, so the fixed positions read below all lie within the
    // text.
    if (text.size() < WHOLE_SECONDS + 1 || text.back() != 'Z') return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    int64_t year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    int64_t hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    double fraction = 0;
    std::size_t fraction_digits = text.size() - WHOLE_SECONDS - 1;
    if (fraction_digits > 0) {
        if (text[WHOLE_SECONDS] != '.' || fraction_digits < 2 || fraction_digits > 10) return std::nullopt;
        int64_t value = digits_at(text, WHOLE_SECONDS + 1, fraction_digits - 1);
        if (value < 0) return std::nullopt;
        fraction = static_cast<double>(value) / std::pow(10.0, static_cast<double>(fraction_digits - 1));
    }
    // 1970-01-02T00:01:05Z is day 1, which gives ((24 + 0) * 60 + 1) * 60 + 5 = 86465.
    int64_t seconds = ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
    return static_cast<double>(seconds) + fraction;
}

ReportLog read_report_log(std::string_view text) {
    ReportLog report;
    StrippedLog stripped = strip_stamps(text);
    report.stamped = stripped.stamped;
    report.log = parse_log(stripped.text);
    ReportRuns runs;
    feed_lines(stripped.text, report.log, stripped.times, runs);
    // runs() gives a const reference, so this makes a copy that the loop can change.
    report.runs = runs.runs();
    // The parser knows best which runs the program went on after, and the
    // device and port of each.
    for (std::size_t i = 0; i < report.runs.size() && i < report.log.runs.size(); i++) {
        // Runs are paired by position, not by number. A run that no later line ended gets its end
        // only here; for the others end is called a second time, now with the parser's finished.
        ReportRun &run = report.runs[i];
        run.finished = report.log.runs[i].finished;
        run.record.sensor = report.log.runs[i].rom;
        run.record.port = report.log.runs[i].port;
        run.record.end(run.finished);
    }
    return report;
}

}  // namespace sensorlog
