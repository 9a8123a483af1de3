/*
 * Gathers a followed log into runs: start_run opens one, samples and the retry and outage lines
 * feed it, and end_run turns it into a FollowedRun with figures and verdicts. Lines that come
 * while no run can take them wait in between_, which hands them on at start_run and at the next
 * sample. html_section shows the ended runs and the open one through the same judged step.
 */
#include "tools/log/following/run_report.h"

#include "tools/log/report/report.h"

namespace sensorlog::following {
namespace {

// Adds in order and divides once, so 1, 2 and 6 give 9 / 3 = 3; no points give 0, not a division
// by zero.
double sum_mean(const std::vector<report::ReportSample> &points, double report::ReportSample::*value) {
    double sum = 0;
    for (const report::ReportSample &point : points) sum += point.*value;
    return points.empty() ? 0 : sum / static_cast<double>(points.size());
}

}  // namespace

void FollowedRuns::retry(reading::RetryLine line, const std::optional<double> &time) {
    if (!in_run()) {
        between_.hold(line, time);
        return;
    }
    current_.add_line(line);
    record_.line_at(time);
}

void FollowedRuns::outage(const reading::OutageLine &line, const std::optional<double> &time) {
    if (in_run()) {
        record_.add_outage_line(line, time);
    } else {
        between_.hold(line, time);
    }
}

void FollowedRuns::start_run(int number, const std::string &sensor, const std::string &port) {
    current_ = report::RunAccumulator();
    record_ = between_.take_record();
    // take_record replaced the whole record, so the sensor and port are set after it.
    record_.sensor = sensor;
    record_.port = port;
    number_ = number;
    open_ = true;
}

void FollowedRuns::sample(const report::ReportSample &sample) {
    // The held lines were printed before this sample, so they enter the run ahead of it.
    between_.sample_into(current_);
    current_.add_sample(sample);
    record_.line_at(sample.received_s);
    if (sample.received_s) stamped_ = true;
}

FollowedRun FollowedRuns::judged(int number, const report::RunFigures &figures, const reading::RunRecord &record) const {
    FollowedRun run;
    run.number = number;
    run.figures = figures;
    run.record = record;
    if (limits_ != nullptr) run.verdicts = report::check_limits(*limits_, figures);
    return run;
}

int FollowedRuns::last_sample() const { return open_ && current_.samples() > 0 ? current_.points().back().number : -1; }

// Sample numbers count from 0: a last number of 9 with 7 samples held gives 9 + 1 - 7 = 3. With no
// run or no sample yet it is -1 + 1 - 0 = 0.
int FollowedRuns::missing_in_run() const { return last_sample() + 1 - (open_ ? current_.samples() : 0); }

const FollowedRun &FollowedRuns::end_run(bool finished) {
    // Must be read before open_ is cleared below; from then on missing_in_run gives 0, so the
    // totals do not count this run twice.
    skipped_ended_ += missing_in_run();
    record_.end(finished);
    ended_.push_back(judged(number_, current_.figures(finished), record_));
    ended_.back().pressure_sum_mean = sum_mean(current_.points(), &report::ReportSample::pressure);
    ended_.back().temperature_sum_mean = sum_mean(current_.points(), &report::ReportSample::temperature);
    missing_ended_ += ended_.back().figures.missing;
    // The eleventh run pushes out the first. The reference returned below stays valid until ten
    // more runs have ended.
    if (ended_.size() > FOLLOW_RUNS_KEPT) {
        ended_.pop_front();
        left_out_++;
    }
    if (!ended_.back().passes()) failed_++;
    current_ = report::RunAccumulator();
    open_ = false;
    return ended_.back();
}

// No totals are reset and an open run stays open.
void FollowedRuns::restart() { pass_line(); }

std::string FollowedRuns::html_section(const std::string &log_name) const {
    if (ended_.empty() && (!open_ || current_.samples() == 0)) return "";
    report::LogReport section;
    section.log_name = log_name;
    if (limits_ != nullptr) section.limits_name = limits_->source;
    section.stamped = stamped_;
    auto add = [&section](const FollowedRun &run) {
        report::RunReport entry;
        entry.number = run.number;
        entry.figures = run.figures;
        entry.record = run.record;
        entry.verdicts = run.verdicts;
        section.runs.push_back(std::move(entry));
    };
    for (const FollowedRun &run : ended_) add(run);
    std::string notes;
    if (left_out_ > 0)
        notes += "<p class=\"note\">" + std::to_string(left_out_) + (left_out_ == 1 ? " earlier run" : " earlier runs") +
                 " ended before these; their figures are in events.txt.</p>\n";
    if (open_ && current_.samples() > 0) {
        // Judged afresh on each call and not stored, so failed_ and the missing totals are
        // untouched.
        add(judged(number_, current_.figures(false), record_));
        // Only the current run's values over time: the picture shows them all.
        section.runs.back().points = report::plot_points(current_.points());
        notes += "<p class=\"note\" id=\"so-far\">Run " + std::to_string(number_) +
                 " is still going: its figures and verdicts are those of its samples so far.</p>\n";
    } else {
        notes += "<p class=\"note\">The values over time of every run are in the picture.</p>\n";
    }
    return notes + report::report_html_section(section);
}

}  // namespace sensorlog::following
