/*
 * Turns the runs of a parsed log into a Report and lays that Report out as fixed-width text.
 * make_report computes a run's figures, judges them if there are limits and keeps the samples
 * beside them. report_text then writes a block per run, from heading to verdicts, and one closing
 * verdict for the log. Whether limits were given is carried by Report::limits_name, so a set of
 * limits has to come with a non-empty source.
 */
#include "tools/log/report.h"

#include "tools/log/figure_text.h"

namespace sensorlog {
namespace {

// UTF-8 for the degree sign, then the letter. The literal is split because C is a hex digit and
// would otherwise be read as part of the escape before it.
const char *const DEGREES_C = "\xC2\xB0" "C";

std::string optional_text(const char *pattern, const std::optional<double> &value) {
    return value ? figure_text(pattern, *value) : std::string("-");
}

// Fills with spaces on the right. A text as wide as the column or wider comes back whole with no
// space after it, so a longer name needs a wider column.
std::string padded(std::string text, std::size_t width) {
    // Counts the degree sign's two bytes as one column.
    std::size_t columns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: DEGREES_C is 3 bytes
    // but 2 columns.
    for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    if (columns < width) text.append(width - columns, ' ');
    return text;
}

// An Unknown outcome makes the run FAIL just as a missed limit does. Of 5 limits, 1 failed and 2
// unknown read "FAIL, 1 of 5 limits not met, 2 not known"; 2 unknown alone read "FAIL, 2 of 5
// limits not known".
std::string run_heading(const RunReport &run, bool have_limits) {
    std::string heading = "Run " + std::to_string(run.number) + ": ";
    if (!have_limits) return heading + "no limits given";
    int failed = 0;
    int unknown = 0;
    for (const Verdict &verdict : run.verdicts) {
        failed += verdict.outcome == Outcome::Fail ? 1 : 0;
        unknown += verdict.outcome == Outcome::Unknown ? 1 : 0;
    }
    std::string of = " of " + std::to_string(run.verdicts.size()) + " limits";
    if (failed + unknown == 0) return heading + "PASS, all " + std::to_string(run.verdicts.size()) + " limits met";
    std::string text = heading + "FAIL, ";
    if (failed > 0) text += std::to_string(failed) + of + " not met";
    if (failed > 0 && unknown > 0) text += ", ";
    if (unknown > 0) text += std::to_string(unknown) + (failed > 0 ? "" : of) + " not known";
    return text;
}

// An unfinished run whose last sample is 9, with 2 lost on the way, reads "8 received, 2 missing
// (20.00 % of 10 due)".
std::string samples_lines(const RunFigures &f) {
    std::string text = "  samples " + std::to_string(f.first_sample) + " to " + std::to_string(f.last_sample) +
                       (f.finished ? " (the run ended)" : " (the log ends during the run)") + ": " +
                       std::to_string(f.received) + " received, " + std::to_string(f.missing) + " missing (" +
                       figure_text("%.2f", 100 * f.missing_share) + " % of " + std::to_string(f.due) + " due)\n";
    text += "  longest gap: ";
    // Without a gap longest_gap_from is -1, which must not reach the text.
    if (f.longest_gap_samples == 0) {
        text += "none";
    } else {
        text += std::to_string(f.longest_gap_samples) + (f.longest_gap_samples == 1 ? " sample" : " samples") +
                " (from " + std::to_string(f.longest_gap_from) + ")";
    }
    text += "; longest time between two samples: " +
            (f.longest_interval_s ? figure_text("%.1f s", *f.longest_interval_s)
                                  : std::string("not known (no received times)")) +
            "\n";
    text += "  unbroken stretches: " + std::to_string(f.stretches) + ", the longest " +
            std::to_string(f.longest_stretch) + " samples; CRC_ERROR lines " + std::to_string(f.crc_errors) +
            ", measurements in progress " + std::to_string(f.in_progress_lines) + " lines, " +
            std::to_string(f.in_progress_samples) + " samples\n";
    return text;
}

std::string quantity_line(const std::string &name, const QuantityFigures &q) {
    // Two samples give a drift but no error for it, so measured_text can be handed an empty error.
    std::string drift = q.drift_per_hour ? measured_text(*q.drift_per_hour, q.drift_error_per_hour, " +- ") : "-";
    return "  " + padded(name, 16) + padded(figure_text("%.2f", q.lowest), 11) +
           padded(figure_text("%.2f", q.highest), 11) + padded(figure_text("%.3f", q.mean), 11) +
           padded(optional_text("%.4g", q.stddev), 11) + drift + "\n";
}

std::string allan_lines(const RunFigures &f) {
    if (f.pressure.allan.empty()) return "  Allan deviation: no unbroken stretch of 2 samples or more\n";
    std::string text = "  Allan deviation, overlapping, from the unbroken stretches only:\n";
    text += "    " + padded("tau", 10) + padded("pressure hPa", 16) + padded(std::string("temperature ") + DEGREES_C, 18) +
            "terms\n";
    for (std::size_t i = 0; i < f.pressure.allan.size(); i++) {
        const AllanPoint &p = f.pressure.allan[i];
        // Rows are paired by index: both quantities are cut into the same stretches and share the
        // longest averaging time. The check keeps the index in range.
        double t = i < f.temperature.allan.size() ? f.temperature.allan[i].deviation : 0;
        text += "    " + padded(std::to_string(p.tau_minutes) + " min", 10) +
                padded(figure_text("%.4g", p.deviation), 16) + padded(figure_text("%.4g", t), 18) +
                std::to_string(p.terms) + "\n";
    }
    return text;
}

std::string verdict_lines(const RunReport &run) {
    if (run.verdicts.empty()) return "";
    std::string text = "  limits:\n";
    // verdict.limit is followed here, so the limits must still exist when the text is written.
    for (const Verdict &verdict : run.verdicts)
        text += "    " + padded(outcome_name(verdict.outcome), 9) + padded(verdict.limit->name, 34) +
                padded(figure_text(verdict), 26) + limit_text(*verdict.limit) + "\n";
    return text;
}

}  // namespace

bool Report::pass() const { return failed_runs() == 0; }

int Report::failed_runs() const {
    int failed = 0;
    for (const RunReport &run : runs) failed += run.pass() ? 0 : 1;
    return failed;
}

Report make_report(const ReportLog &log, const Limits *limits, const std::string &log_name) {
    Report report;
    report.log_name = log_name;
    report.stamped = log.stamped;
    report.skipped_lines = static_cast<int>(log.log.skipped.size());
    if (limits != nullptr) report.limits_name = limits->source;
    for (const ReportRun &run : log.runs) {
        RunReport entry;
        entry.number = run.number;
        // The figures come before the verdicts, which are judged on them. run.finished decides
        // whether a full run's samples count as due or those up to the last one received.
        entry.figures = run.samples.figures(run.finished);
        if (limits != nullptr) entry.verdicts = check_limits(*limits, entry.figures);
        entry.points = run.samples.points();
        report.runs.push_back(std::move(entry));
    }
    return report;
}

std::string report_text(const Report &report) {
    bool have_limits = !report.limits_name.empty();
    std::string text = "Report of " + report.log_name + ": " + std::to_string(report.runs.size()) +
                       (report.runs.size() == 1 ? " logging run" : " logging runs") +
                       (have_limits ? ", limits from " + report.limits_name : std::string(", no limits given")) + "\n";
    if (report.skipped_lines > 0)
        text += std::to_string(report.skipped_lines) + " lines of the log were not lines sensortest prints; passed over\n";
    for (const RunReport &run : report.runs) {
        const RunFigures &f = run.figures;
        text += "\n" + run_heading(run, have_limits) + "\n" + samples_lines(f);
        // The widths 16 and 11 are those of quantity_line; change them together or the headings
        // leave their columns.
        text += "  " + padded("", 16) + padded("lowest", 11) + padded("highest", 11) + padded("mean", 11) +
                padded("std dev", 11) + "drift per hour\n";
        text += quantity_line("pressure hPa", f.pressure);
        text += quantity_line(std::string("temperature ") + DEGREES_C, f.temperature);
        text += allan_lines(f) + verdict_lines(run);
    }
    text += "\n";
    // Tested first because pass() is also true without limits, and the text would then claim a
    // PASS.
    if (!have_limits) {
        text += "Verdict: none, no limits given\n";
    } else if (report.pass()) {
        text += "Verdict: PASS, every run meets every limit\n";
    } else {
        text += "Verdict: FAIL, " + std::to_string(report.failed_runs()) + " of " + std::to_string(report.runs.size()) +
                " runs do not meet every limit\n";
    }
    return text;
}

}  // namespace sensorlog
