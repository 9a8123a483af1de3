// The logging runs of a log, each with the accumulator of its figures, built
// from the lines of the log as they come: samples (with the run a reader
// gave them), retry lines and the lines of a pass over the network.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/log/reading/lines.h"
#include "tools/log/reading/parser.h"
#include "tools/log/report/figures.h"
#include "tools/log/reading/run_record.h"

namespace sensorlog::report {

struct ReportRun {
    int number = 0;         // 1 for the first logging run of the log
    bool finished = false;  // the program went on after it
    RunAccumulator samples;
    reading::RunRecord record;
};

// Where the retry and outage lines of a log belong. A retry line is printed
// while a sample is read, before the sample: after a pass line it belongs to
// the next run's first sample, or, when another pass line comes first, to a
// one-shot report or a calibration read, which belong to no run. An outage
// line after a pass line belongs to the next run likewise (its first samples
// were not read). What waits for the next run is held here.
class LinesBetweenRuns {
public:
    // No pass line came since the last sample: a line now belongs to its run.
    bool belong_to_run() const { return !pass_since_sample_; }
    // Held for the next run's first sample, with the time it was received.
    void hold(reading::RetryLine line, const std::optional<double> &time);
    void hold(const reading::OutageLine &line, const std::optional<double> &time);
    // A line of a pass over the network: what was held belongs to no run.
    void pass_line();
    // A run begins: the record of what was held, which the run's own record starts from.
    reading::RunRecord take_record() { return std::exchange(held_, reading::RunRecord()); }
    // A sample of the run comes: the retry lines held are its, and the lines
    // after it belong to its run.
    void sample_into(RunAccumulator &samples);

private:
    bool pass_since_sample_ = true;
    int held_crc_errors_ = 0;
    int held_in_progress_ = 0;
    reading::RunRecord held_;  // the times and outages of the lines held
};

// Hands every line to the run it belongs to. Times are those the lines were
// received at.
class ReportRuns {
public:
    // A sample of run number run (the numbers of a reader, 1, 2, ...).
    void sample(int run, const ReportSample &sample);
    void retry(reading::RetryLine line, const std::optional<double> &time);
    void outage(const reading::OutageLine &line, const std::optional<double> &time);
    // A line of a pass over the network: it ends the run before it.
    void pass_line() { between_.pass_line(); }
    // The run being read, handed over once it has ended: the next sample
    // starts another.
    ReportRun take_run();

private:
    bool in_run() const { return current_ && between_.belong_to_run(); }

    std::optional<ReportRun> current_;
    LinesBetweenRuns between_;
};

// Reads a saved log for the report a line at a time, or the stamped copy
// a follower keeps (each line "received<TAB>line", received as
// 2026-12-26T10:41:22.123Z or empty), and hands over each run with its
// figures' accumulator and its record once it has ended: only one run's
// samples are held at a time.
class ReportReader : private reading::LogReceiver {
public:
    using RunEnded = std::function<void(ReportRun &&run)>;

    explicit ReportReader(RunEnded ended) : ended_(std::move(ended)), reader_(*this) {}

    // Takes the next line as a LineReader gives it.
    void line(std::string_view text, std::string_view ending);
    // The log has ended: its last run is handed over.
    void end() { reader_.end(); }

    bool stamped() const { return stamped_; }       // some lines carried the time they were received
    int skipped_lines() const { return skipped_; }  // lines that were not lines the program prints
    std::size_t samples() const { return samples_; }

private:
    void sample(const reading::Sample &sample, const reading::Run &run) override;
    void run_ended(const reading::Run &run) override;
    void skipped(const reading::SkippedLine & /*line*/) override { skipped_++; }
    void other(reading::LineKind kind, std::string_view line) override;

    RunEnded ended_;
    reading::LogReader reader_;
    ReportRuns runs_;
    std::optional<double> time_;  // when the line being read was received
    bool stamped_ = false;
    int skipped_ = 0;
    std::size_t samples_ = 0;
};

// A whole log read for the report: the runs with their figures'
// accumulators.
struct ReportLog {
    std::vector<ReportRun> runs;
    bool stamped = false;   // some lines carried the time they were received
    int skipped_lines = 0;  // lines that were not lines the program prints
};

// Reads a whole log, or a follower's stamped copy, with a ReportReader.
ReportLog read_report_log(std::string_view text);

// Seconds since 1970-01-01 UTC of a time as 2026-12-26T10:41:22.123Z
// (milliseconds optional); nothing when the text is not such a time.
std::optional<double> parse_utc_time(std::string_view text);

}  // namespace sensorlog::report
