// The figures of a followed log while it is written, gathered once for the
// follower and every sink that shows them: the run going on (its number,
// sensor, port and figures from its samples so far), the runs that ended,
// each with its verdicts when limits are given, and the missing samples of
// them all. A run holds at most 2000 samples; of the runs that ended only
// the last few are kept, without their samples, so memory stays the same
// however long the log is.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "tools/log/report/limits.h"
#include "tools/log/report/figures.h"
#include "tools/log/report/runs.h"
#include "tools/log/reading/run_record.h"

namespace sensorlog::following {

// Runs that ended, kept for the page.
constexpr std::size_t FOLLOW_RUNS_KEPT = 10;

// One run's figures and its verdicts.
struct FollowedRun {
    int number = 0;
    report::RunFigures figures;
    reading::RunRecord record;
    std::vector<report::Verdict> verdicts;  // one per limit; empty without limits
    // The means as the run-ended event gives them: the values added up in
    // order over their count (figures has the running mean of the report).
    double pressure_sum_mean = 0;
    double temperature_sum_mean = 0;
    bool passes() const { return report::all_pass(verdicts); }
};

class FollowedRuns {
public:
    // Checks each run against limits (kept by the caller; null: no limits).
    void check_against(const report::Limits *limits) { limits_ = limits; }
    bool has_limits() const { return limits_ != nullptr; }

    // A retry line ("CRC_ERROR", "Measurement in progress") received at
    // time. It is printed before the sample it belongs to: after a pass line
    // it waits for the next run's first sample, and so does an outage line.
    void retry(reading::RetryLine line, const std::optional<double> &time);
    void outage(const reading::OutageLine &line, const std::optional<double> &time);
    // A line of a pass over the network.
    void pass_line() { between_.pass_line(); }
    // A new run numbered number begins, of sensor on port; what the run
    // before held is gone.
    void start_run(int number, const std::string &sensor, const std::string &port);
    void sample(const report::ReportSample &sample);
    // The current run ends; finished: all its 2000 samples were due. Returns
    // its figures and verdicts, and keeps them (without the samples).
    const FollowedRun &end_run(bool finished);
    // The file is read again from its start.
    void restart();

    bool run_open() const { return open_; }
    // The current run (or the one that ended last): its number, sensor and port.
    int current_run() const { return number_; }
    const std::string &current_sensor() const { return record_.sensor; }
    const std::string &current_port() const { return record_.port; }
    // The number of the current run's last sample; -1 before its first.
    int last_sample() const;
    // Samples skipped so far in the current run: numbers below its last
    // sample that never came.
    int missing_in_run() const;
    // The missing samples of every run so far: those of the runs that ended
    // (with those never reached of a run the program went on from), and
    // those skipped in the current one.
    long missing_total() const { return missing_ended_ + missing_in_run(); }
    // The samples skipped in every run so far: numbers below each run's
    // last sample that never came (not those a run never reached).
    long skipped_total() const { return skipped_ended_ + missing_in_run(); }
    // Runs that did not meet every limit (or whose figure was not known).
    int failed_runs() const { return failed_; }

    // The report as a section of a page: the runs that ended and the
    // current one so far, figures, verdicts and plots; "" before any sample.
    std::string html_section(const std::string &log_name) const;

private:
    FollowedRun judged(int number, const report::RunFigures &figures, const reading::RunRecord &record) const;
    bool in_run() const { return open_ && between_.belong_to_run(); }

    const report::Limits *limits_ = nullptr;
    report::RunAccumulator current_;
    reading::RunRecord record_;
    report::LinesBetweenRuns between_;
    int number_ = 0;
    bool open_ = false;
    bool stamped_ = false;  // some sample carried its received time
    std::deque<FollowedRun> ended_;
    int left_out_ = 0;
    int failed_ = 0;
    long missing_ended_ = 0;
    long skipped_ended_ = 0;
};

}  // namespace sensorlog::following
