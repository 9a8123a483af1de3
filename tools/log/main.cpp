// sensortest-log: turns a saved sensortest log into a CSV table of its
// logging samples and, on request, a PNG of pressure and temperature over
// time drawn by gnuplot; with --follow, follows a log as it is written; with
// --report, gives each logging run its figures and checks them against
// limits.
//
// Exit codes (program/program.h): 0 done; 1 the log holds no logging
// samples; 2 the command line is wrong, or the log, a file it names or the
// output folder cannot be used; 3 the picture could not be drawn; 4 with
// --report, a run does not meet a limit; 5 standard output could not be
// written (its reader went away, a full disk).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/log/command_line.h"
#include "tools/log/files/console.h"
#include "tools/log/following/batched_stream.h"
#include "tools/log/json/lines.h"
#include "tools/log/picture/gnuplot.h"
#include "tools/log/picture/script.h"
#include "tools/log/program/program.h"
#include "tools/log/reading/lines.h"
#include "tools/log/reading/parser.h"
#include "tools/log/reading/saved_log.h"
#include "tools/log/reading/table.h"

namespace {

using namespace sensorlog;

using program::complain;

constexpr std::size_t MISSING_LISTED = 10;  // missing sample numbers named per run

// Why a file cannot be opened to be read; "" when it can.
std::string cannot_open(const std::string &path) {
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return std::strerror(errno);
    std::fclose(file);
    return "";
}

// The files named for the tool to read are regular files, or the one that
// is not and why. The limits are opened here too, as their reader says
// only that they cannot be read, not why.
outcome::Done inputs_can_be_read(const command_line::Command &command) {
    const std::pair<const char *, const std::string *> named[] = {{"--limits", &command.following.limits_path},
                                                                  {"--limits", &command.report.limits_path},
                                                                  {"--mqtt-auth", &command.mqtt.auth_file},
                                                                  {"--mqtt-ca", &command.mqtt.ca_file}};
    for (const auto &[option, path] : named) {
        if (path->empty()) continue;
        outcome::Done file_kind = reading::file_or_nothing(*path);
        if (!file_kind) return outcome::failure(std::string(option) + " " + *path + ": " + file_kind.reason());
        if (std::string(option) != "--limits") continue;
        if (std::string why = cannot_open(*path); !why.empty())
            return outcome::failure(*path + ": cannot be read: " + why);
    }
    return {};
}

// A line as it can be shown on a terminal: bytes outside printable ASCII,
// the degree sign among them, as \xNN; long lines shortened.
std::string shown(const std::string &line) {
    // Counts bytes of the line, not characters shown: an escaped byte takes four, so the result
    // can reach 400 characters plus the dots.
    constexpr std::size_t LONGEST = 100;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < LONGEST; i++) {
        // Without the unsigned type, byte 248 could be negative and print as FFFFFFF8 cut short by
        // the buffer; with it the result is \xF8.
        auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (line.size() > LONGEST) out += "...";
    return out;
}

void report_skipped(const reading::SkippedLine &line, const std::string &name) {
    std::string what = line.cut_off ? "cut off at the end of the log" : "not a line sensortest prints";
    complain(name + ':' + std::to_string(line.line) + ": skipped, " + what + ": \"" + shown(line.text) + "\"");
}

std::string run_summary(const reading::Run &run) {
    std::string text = "run " + std::to_string(run.number) + ": samples " + std::to_string(run.first_sample) +
                       " to " + std::to_string(run.last_sample) + ", " + std::to_string(run.samples) + " read, " +
                       std::to_string(run.missing.size()) + " missing";
    for (std::size_t i = 0; i < run.missing.size() && i < MISSING_LISTED; i++)
        text += (i ? " " : " (") + std::to_string(run.missing[i]);
    if (!run.missing.empty()) text += run.missing.size() > MISSING_LISTED ? " ...)" : ")";
    if (!run.finished) text += "; the log ends during this run";
    return text;
}

// The table of a saved log, written to out (none: not written) as the log
// is read: what it keeps is a line about each run for the end, and every
// sample only when a picture of them is asked for.
class SavedLogTable : public reading::LogReceiver {
public:
    SavedLogTable(std::string log_name, std::FILE *out, bool keep_samples)
        : log_name_(std::move(log_name)), keep_samples_(keep_samples), out_(out) {
        out_.on_failure([this](const std::string &reason) { failure_ = reason; });
        out_.add(reading::csv_header());
    }

    void sample(const reading::Sample &sample, const reading::Run & /*run*/) override {
        samples_++;
        out_.add(reading::csv_row(sample));
        out_.flush_when_full();
        if (keep_samples_) log_.samples.push_back(sample);
    }
    void run_ended(const reading::Run &run) override {
        runs_.push_back(run_summary(run));
        if (keep_samples_) log_.runs.push_back(run);
    }
    void skipped(const reading::SkippedLine &line) override { report_skipped(line, log_name_); }

    // Writes out what is left of the table: "" when all of it went out, else the reason.
    std::string finish() {
        out_.flush();
        return failure_;
    }
    std::size_t samples() const { return samples_; }
    const std::vector<std::string> &run_summaries() const { return runs_; }
    const reading::Log &log() const { return log_; }

private:
    std::string log_name_;
    bool keep_samples_;
    following::BatchedStream out_;
    std::string failure_;
    std::size_t samples_ = 0;
    std::vector<std::string> runs_;
    reading::Log log_;
};

int draw(const reading::Log &log, const command_line::TableOptions &options) {
    auto gnuplot = picture::find_on_path("gnuplot", picture::search_path());
    if (!gnuplot) {
        complain("cannot draw " + options.plot_path +
                 ": gnuplot is missing (not found on PATH). Install it, " + picture::gnuplot_install_hint());
        return program::EXIT_NO_PLOT;
    }
    picture::PlotOptions plot;
    plot.width = options.width;
    plot.height = options.height;
    plot.log_name = reading::shown_name(options.log_path);
    outcome::Done drawn = picture::run_gnuplot(*gnuplot, picture::plot_script(log, plot), options.plot_path);
    if (!drawn) {
        complain(drawn.reason());
        return program::EXIT_NO_PLOT;
    }
    return program::EXIT_DONE;
}

// The bench as the metrics name it: the topic prefix it publishes under,
// else the log's name.
std::string bench_name(const command_line::Command &command) {
    const std::string &url = command.mqtt.url;
    std::size_t scheme = url.find("://");
    std::size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    if (path != std::string::npos && path + 1 < url.size()) return url.substr(path + 1);
    return reading::shown_name(command.following.log_path);
}

int follow(command_line::Command &command) {
    following::FollowSinks extra;
    if (command.json) {
        command.following.table_on_stdout = false;
        extra.add(std::make_unique<json::JsonLinesSink>(stdout));
    }
    if (!command.mqtt.url.empty()) {
        std::string problem;
        // What waits for the broker waits in the output folder's log.txt.
        command.mqtt.folder = command.following.out_dir;
        command.mqtt.stall = command.following.stall;
        command.mqtt.limits_path = command.following.limits_path;
        auto sink = publishing::start_mqtt_sink(command.mqtt, complain, problem);
        if (!sink) {
            complain(problem);
            return program::EXIT_REFUSED;
        }
        extra.add(std::move(sink));
    }
    if (!command.metrics.address.empty()) {
        std::string problem;
        command.metrics.bench = bench_name(command);
        auto sink = publishing::start_metrics_sink(command.metrics, complain, problem);
        if (!sink) {
            complain(problem);
            return program::EXIT_REFUSED;
        }
        extra.add(std::move(sink));
    }
    return following::follow_log(command.following, extra);
}

int print_table(const command_line::TableOptions &options, bool as_json) {
    std::string name = reading::shown_name(options.log_path);
    SavedLogTable table(name, as_json ? nullptr : stdout, !options.plot_path.empty());
    reading::LogReader reader(table);
    std::optional<json::SavedLogJson> json;
    if (as_json) json.emplace(stdout);
    outcome::Done read = reading::read_saved_lines(options.log_path, [&](std::string_view text, std::string_view ending, bool cut) {
        reader.line(text, ending);
        if (json) json->line(text, ending, cut);
    });
    if (!read) {
        complain(read.reason());
        return program::EXIT_REFUSED;
    }
    reader.end();
    std::string unwritten = json ? json->end() : table.finish();
    if (!unwritten.empty()) {
        complain("cannot write the table to standard output: " + unwritten);
        return program::EXIT_OUTPUT_FAILED;
    }
    if (table.samples() == 0) {
        complain(name + " holds no logging samples");
        return program::EXIT_NO_SAMPLES;
    }
    for (const std::string &run : table.run_summaries()) complain(run);
    return options.plot_path.empty() ? program::EXIT_DONE : draw(table.log(), options);
}

int sensortest_log(const std::vector<std::string> &args) {
    files::use_binary_standard_streams();
    files::ignore_broken_pipe();
    auto command = command_line::read_command_line(args);
    if (!command) {
        complain(command.reason());
        std::cerr << "see '" << command_line::help_command(command_line::mode_of(args)) << "'\n";
        return program::EXIT_REFUSED;
    }
    if (!command->print.empty()) {
        std::cout << command->print;
        return program::EXIT_DONE;
    }
    if (outcome::Done files = inputs_can_be_read(*command); !files) {
        complain(files.reason());
        return program::EXIT_REFUSED;
    }
    switch (command->mode) {
    case command_line::Mode::follow: return follow(*command);
    case command_line::Mode::report: return report::report_log(command->report);
    case command_line::Mode::table: break;
    }
    return print_table(command->table, command->json);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return sensortest_log(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &error) {
        complain(error.what());
        return program::EXIT_REFUSED;
    }
}
