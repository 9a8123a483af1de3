// The report of a log: every logging run's figures and verdicts, written as
// text for the terminal, as JSON and as one self-contained HTML page.
#pragma once

#include <string>
#include <vector>

#include "tools/log/limits.h"
#include "tools/log/report_figures.h"
#include "tools/log/report_runs.h"

namespace sensorlog {

struct RunReport {
    int number = 0;
    RunFigures figures;
    RunRecord record;                  // the sensor, its port, the times and the outages
    std::vector<Verdict> verdicts;     // one per limit, in the order of the limits file
    std::vector<ReportSample> points;  // the run's samples, for the page's plots
    bool pass() const { return all_pass(verdicts); }
};

struct Report {
    std::string log_name;     // as the user named it
    std::string limits_name;  // empty: no limits were given
    bool stamped = false;     // the log carried received times
    int skipped_lines = 0;    // lines that were not lines the program prints
    std::vector<RunReport> runs;
    // Every run passes every limit (also when there are no limits).
    bool pass() const;
    int failed_runs() const;
};

// One sensor over the runs it was logged in, pass after pass.
struct SensorRuns {
    std::string sensor;              // "" for runs whose sensor is not known
    std::vector<std::string> ports;  // in the order met
    std::vector<const RunReport *> runs;
};

// The sensors of a report in the order each was first logged.
std::vector<SensorRuns> sensors_of(const Report &report);

// The report of a log read with read_report_log; limits may be null.
Report make_report(const ReportLog &log, const Limits *limits, const std::string &log_name);

// The text report for the terminal.
std::string report_text(const Report &report);
// Every figure of every run and every verdict, as one JSON object.
std::string report_json(const Report &report);
// One HTML page with nothing fetched from elsewhere: the verdicts, the
// figures, the Allan deviation of every run (log-log) and the values over
// time, drawn as inline SVG.
std::string report_html(const Report &report);
// The same without the page around it, for another page to hold: the
// verdicts, the tables and the plots in one <section> with its styles.
std::string report_html_section(const Report &report);

}  // namespace sensorlog
