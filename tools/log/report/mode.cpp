#include "tools/log/report/mode.h"

#include <optional>

#include "tools/log/files/output.h"
#include "tools/log/program/program.h"
#include "tools/log/report/limits.h"
#include "tools/log/report/report.h"
#include "tools/log/report/runs.h"
#include "tools/log/reading/saved_log.h"

namespace sensorlog::report {
namespace {

using program::complain;

// Writes a file of the folder whole: beside its place first, on the disk,
// then renamed over it, so that a reader never sees half of it and a failed
// write leaves the old one.
bool write_whole(const files::OutputFolder &folder, const std::string &name, const std::string &text) {
    outcome::Done written = folder.replace(name, text);
    if (written) return true;
    complain("cannot write " + folder.path_of(name) + ": " + written.reason());
    return false;
}

// Writes the page into the folder a part at a time, as write_whole does
// with a whole text.
bool write_page(const files::OutputFolder &folder, const std::string &name, const LogReport &report) {
    files::NewFile file;
    outcome::Done written = file.create(folder, name);
    long long size = 0;
    write_report_html(report, [&](const std::string &part) {
        if (!written) return;
        written = file.write(part);
        size += static_cast<long long>(part.size());
    });
    if (written) written = file.commit({size, ""});
    if (written) return true;
    complain("cannot write " + folder.path_of(name) + ": " + written.reason());
    return false;
}

}  // namespace

int report_log(const ReportOptions &options) {
    std::optional<Limits> limits;
    if (!options.limits_path.empty()) {
        outcome::Result<Limits> loaded = load_limits(options.limits_path);
        if (!loaded) {
            complain(loaded.reason());
            return program::EXIT_REFUSED;
        }
        limits = std::move(*loaded);
    }
    files::OutputFolder folder;
    if (!options.out_dir.empty()) {
        outcome::Done opened = folder.open(options.out_dir);
        if (!opened) {
            complain("cannot use " + options.out_dir + " as the output folder: " + opened.reason());
            return program::EXIT_REFUSED;
        }
    }
    // Each run is given its figures and verdicts as it ends, and only they
    // are kept: the log's samples are never held but for one run's.
    const Limits *checked = limits ? &*limits : nullptr;
    LogReport report = new_report(reading::shown_name(options.log_path), checked);
    ReportReader reader([&report, checked](ReportRun &&run) { add_run(report, report_run(run, checked)); });
    outcome::Done read = reading::read_saved_lines(options.log_path, [&reader](std::string_view text, std::string_view ending,
                                                                               bool /*cut*/) { reader.line(text, ending); });
    if (!read) {
        complain(read.reason());
        return program::EXIT_REFUSED;
    }
    reader.end();
    if (reader.samples() == 0) {
        complain(report.log_name + " holds no logging samples");
        return program::EXIT_NO_SAMPLES;
    }
    report.stamped = reader.stamped();
    report.skipped_lines = reader.skipped_lines();
    outcome::Done printed = reading::print_out(report_text(report));
    if (!options.out_dir.empty()) {
        bool written = write_whole(folder, "report.json", report_json(report));
        written = write_page(folder, "report.html", report) && written;
        if (!written) return program::EXIT_REFUSED;
    }
    if (!printed) {
        complain("cannot write the report to standard output: " + printed.reason());
        return program::EXIT_OUTPUT_FAILED;
    }
    return report.pass() ? program::EXIT_DONE : program::EXIT_LIMIT_FAILED;
}

}  // namespace sensorlog::report
