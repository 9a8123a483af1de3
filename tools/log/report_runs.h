// The logging runs of a log, each with the accumulator of its figures, built
// from the lines of the log as they come: samples (with the run a reader
// gave them), retry lines and the lines of a pass over the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/log/log_parser.h"
#include "tools/log/report_figures.h"
#include "tools/log/run_record.h"

namespace sensorlog {

struct ReportRun {
    int number = 0;         // 1 for the first logging run of the log
    bool finished = false;  // the program went on after it
    RunAccumulator samples;
    RunRecord record;
};

// Hands every line to the run it belongs to. A retry line is printed while
// a sample is read, before the sample: after a pass line it belongs to the
// next run's first sample, or, when another pass line comes first, to a
// one-shot report or a calibration read, which belong to no run. An outage
// line after a pass line belongs to the next run likewise (its first
// samples were not read). Times are those the lines were received at.
class ReportRuns {
public:
    // A sample of run number run (the numbers of a reader, 1, 2, ...).
    void sample(int run, const ReportSample &sample);
    void retry(RetryLine line, const std::optional<double> &time);
    void outage(const OutageLine &line, const std::optional<double> &time);
    // A line of a pass over the network: it ends the run before it.
    void pass_line();

    const std::vector<ReportRun> &runs() const { return runs_; }

private:
    void end_run();

    std::vector<ReportRun> runs_;
    bool pass_since_sample_ = true;
    int pending_crc_errors_ = 0;  // retry lines since a pass line, not yet in a run
    int pending_in_progress_ = 0;
    RunRecord pending_;           // and the times and outages of the lines since it
};

// A whole log read for the report: the parser's runs and samples, and the
// runs with their figures' accumulators.
struct ReportLog {
    Log log;
    std::vector<ReportRun> runs;
    bool stamped = false;  // some lines carried the time they were received
};

// Reads a saved log, or the stamped copy a follower keeps (each line
// "received<TAB>line", received as 2026-12-26T10:41:22.123Z or empty).
ReportLog read_report_log(std::string_view text);

// Seconds since 1970-01-01 UTC of a time as 2026-12-26T10:41:22.123Z
// (milliseconds optional); nothing when the text is not such a time.
std::optional<double> parse_utc_time(std::string_view text);

}  // namespace sensorlog
