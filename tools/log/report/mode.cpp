#include "tools/log/report/mode.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "tools/log/report/limits.h"
#include "tools/log/files/output.h"
#include "tools/log/report/report.h"
#include "tools/log/report/runs.h"
#include "tools/log/reading/saved_log.h"

namespace sensorlog::report {
namespace {

constexpr const char *PROGRAM = "sensortest-log";
constexpr int EXIT_NO_SAMPLES = 1;
constexpr int EXIT_BAD_INPUT = 2;

const char USAGE[] =
    "usage: sensortest-log --report [--limits FILE] [--out DIR] LOG\n"
    "Gives every logging run of a saved sensortest log its record (sensor,\n"
    "port, start, end, outages) and its figures: samples received and\n"
    "missing, gaps, CRC_ERROR lines, lowest, highest, mean, standard\n"
    "deviation, drift per hour and the Allan deviation; --limits\n"
    "checks them against the limits of a TOML file; --out writes\n"
    "DIR/report.json and DIR/report.html. LOG '-' reads standard input.\n"
    "Exit codes: 0 every run meets every limit, 1 no logging samples,\n"
    "2 bad input, 4 a run does not meet a limit, 5 standard output\n"
    "could not be written.\n";

// Options of the tool's other modes: named as such rather than as unknown.
const std::vector<std::string> OTHER_MODES = {"--plot", "--size", "--follow", "--every", "--stall"};

struct ReportOptions {
    std::string log_path;
    std::string limits_path;  // empty: no limits
    std::string out_dir;      // empty: text only
};

void complain(const std::string &message) { std::cerr << PROGRAM << ": " << message << "\n"; }

// Reads the command line; on a mistake says what is wrong and returns nothing.
std::optional<ReportOptions> parse_arguments(const std::vector<std::string> &args) {
    ReportOptions options;
    bool have_log = false;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (arg == "--report") continue;
        if (arg == "--limits" || arg == "--out") {
            if (i + 1 >= args.size()) {
                complain(arg + " needs a value");
                return std::nullopt;
            }
            (arg == "--limits" ? options.limits_path : options.out_dir) = args[++i];
            if (args[i].empty()) {
                complain(arg + " needs a value");
                return std::nullopt;
            }
        } else if (std::find(OTHER_MODES.begin(), OTHER_MODES.end(), arg) != OTHER_MODES.end()) {
            complain(arg + " is not for --report");
            return std::nullopt;
        } else if (arg.size() > 1 && arg[0] == '-') {
            complain("unknown option '" + arg + "'");
            return std::nullopt;
        } else if (have_log) {
            complain("unexpected argument '" + arg + "': one log at a time");
            return std::nullopt;
        } else {
            options.log_path = arg;
            have_log = true;
        }
    }
    if (!have_log) {
        complain("no log named");
        return std::nullopt;
    }
    return options;
}

// Writes a file of the folder whole: beside its place first, on the disk,
// then renamed over it, so that a reader never sees half of it and a failed
// write leaves the old one.
bool write_whole(const files::OutputFolder &folder, const std::string &name, const std::string &text) {
    std::string failure = folder.replace(name, text);
    if (failure.empty()) return true;
    complain("cannot write " + folder.path_of(name) + ": " + failure);
    return false;
}

// Writes the page into the folder a part at a time, as write_whole does
// with a whole text.
bool write_page(const files::OutputFolder &folder, const std::string &name, const LogReport &report) {
    files::NewFile file;
    std::string failure = file.create(folder, name);
    long long size = 0;
    write_report_html(report, [&](const std::string &part) {
        if (!failure.empty()) return;
        failure = file.write(part);
        size += static_cast<long long>(part.size());
    });
    if (failure.empty()) failure = file.commit({size, ""});
    if (failure.empty()) return true;
    complain("cannot write " + folder.path_of(name) + ": " + failure);
    return false;
}

}  // namespace

bool wants_report(const std::vector<std::string> &args) {
    return std::find(args.begin(), args.end(), "--report") != args.end();
}

int report_command(const std::vector<std::string> &args) {
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        std::cout << USAGE;
        return 0;
    }
    auto options = parse_arguments(args);
    if (!options) {
        std::cerr << USAGE;
        return EXIT_BAD_INPUT;
    }
    std::optional<Limits> limits;
    if (!options->limits_path.empty()) {
        std::string refused = reading::not_a_regular_file(options->limits_path);
        if (!refused.empty()) {
            complain("--limits " + options->limits_path + ": " + refused);
            return EXIT_BAD_INPUT;
        }
        limits.emplace();
        std::string error;
        if (!load_limits(options->limits_path, *limits, error)) {
            complain(error);
            return EXIT_BAD_INPUT;
        }
    }
    files::OutputFolder folder;
    if (!options->out_dir.empty()) {
        std::string unusable = folder.open(options->out_dir);
        if (!unusable.empty()) {
            complain("cannot use " + options->out_dir + " as the output folder: " + unusable);
            return EXIT_BAD_INPUT;
        }
    }
    // Each run is given its figures and verdicts as it ends, and only they
    // are kept: the log's samples are never held but for one run's.
    const Limits *checked = limits ? &*limits : nullptr;
    LogReport report = new_report(reading::shown_name(options->log_path), checked);
    ReportReader reader([&report, checked](ReportRun &&run) { add_run(report, report_run(run, checked)); });
    std::string error;
    bool read = reading::read_saved_lines(options->log_path, error, [&reader](std::string_view text, std::string_view ending,
                                                                      bool /*cut*/) { reader.line(text, ending); });
    if (!read) {
        complain(error);
        return EXIT_BAD_INPUT;
    }
    reader.end();
    if (reader.samples() == 0) {
        complain(report.log_name + " holds no logging samples");
        return EXIT_NO_SAMPLES;
    }
    report.stamped = reader.stamped();
    report.skipped_lines = reader.skipped_lines();
    std::string unwritten = reading::print_out(report_text(report));
    if (!options->out_dir.empty()) {
        bool written = write_whole(folder, "report.json", report_json(report));
        written = write_page(folder, "report.html", report) && written;
        if (!written) return EXIT_BAD_INPUT;
    }
    if (!unwritten.empty()) {
        complain("cannot write the report to standard output: " + unwritten);
        return reading::EXIT_OUTPUT_FAILED;
    }
    return report.pass() ? 0 : REPORT_LIMIT_FAILED;
}

}  // namespace sensorlog::report
