// sensortest-log: turns a saved sensortest log into a CSV table of its
// logging samples and, on request, a PNG of pressure and temperature over
// time drawn by gnuplot; with --follow, follows a log as it is written.
//
// Exit codes: 0 done; 1 the log holds no logging samples; 2 the log cannot
// be read or the command line is wrong; 3 the plot could not be drawn;
// 5 standard output could not be written (its reader went away, a full disk).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/log/following/batched_stream.h"
#include "tools/log/files/console.h"
#include "tools/log/reading/table.h"
#include "tools/log/following/mode.h"
#include "tools/log/following/follower.h"
#include "tools/log/picture/gnuplot.h"
#include "tools/log/json/lines.h"
#include "tools/log/reading/lines.h"
#include "tools/log/reading/parser.h"
#include "tools/log/publishing/metrics_start.h"
#include "tools/log/publishing/mqtt_discovery.h"
#include "tools/log/publishing/mqtt_start.h"
#include "tools/log/picture/script.h"
#include "tools/log/report/mode.h"
#include "tools/log/reading/saved_log.h"

namespace {

using namespace sensorlog;

constexpr const char *PROGRAM = "sensortest-log";
constexpr int EXIT_NO_SAMPLES = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_NO_PLOT = 3;
constexpr int MIN_SIDE = 100;
constexpr int MAX_SIDE = 10000;
constexpr std::size_t MISSING_LISTED = 10;  // missing sample numbers named per run

const char USAGE[] =
    "usage: sensortest-log [--json] [--plot FILE.png [--size WxH]] LOG\n"
    "       sensortest-log --follow [--out DIR [--size WxH] [--fresh]] [--every DURATION] [--stall DURATION]\n"
    "                      [--limits FILE] [--json] [--mqtt URL [--mqtt-ca FILE] [--mqtt-auth FILE]\n"
    "                      [--mqtt-discovery [PREFIX]]] [--metrics HOST:PORT] LOG\n"
    "       sensortest-log --help | --version\n"
    "       sensortest-log --report [--limits FILE] [--out DIR] LOG   (--report --help tells more)\n"
    "Prints the logging samples of a saved sensortest log as a CSV table\n"
    "(run,sample,minute,pressure_hpa,temperature_c,status); LOG '-' reads\n"
    "standard input. --plot also draws pressure and temperature over time\n"
    "into FILE.png with gnuplot, 1200x900 pixels unless --size says otherwise.\n"
    "--follow reads LOG as it is written: each row comes as soon as its line\n"
    "does, with the time received first, and events go to standard error\n"
    "(with the program's standard error in LOG too, 2>&1, the samples it\n"
    "could not read are outages of their run);\n"
    "--out DIR also keeps samples.csv, log.txt, events.txt, run.png (redrawn\n"
    "every DURATION, 5m unless --every says otherwise) and index.html there;\n"
    "started again on the same DIR it goes on with what DIR holds, and\n"
    "--fresh starts DIR anew.\n"
    "--stall names a stop of the lines longer than DURATION (3m). Durations\n"
    "take s, m or h: 90s, 5m, 1h30m. --limits checks each run as it ends\n"
    "against the limits of a TOML file, as --report does.\n"
    "--json prints the table as JSON lines instead, one object a sample.\n"
    "--mqtt publishes every sample and event to the MQTT broker of URL,\n"
    "mqtt://host[:port]/PREFIX or mqtts://host[:port]/PREFIX, on PREFIX/sample,\n"
    "PREFIX/event and the retained PREFIX/state, PREFIX/availability (online,\n"
    "offline) and PREFIX/missing; --mqtt-discovery also publishes retained\n"
    "discovery messages for Home Assistant under PREFIX (homeassistant) for\n"
    "the bench as one device; --mqtt-ca names the CA file\n"
    "for mqtts. The login comes from --mqtt-auth FILE (user on the first line,\n"
    "password on the second, readable by its owner only) or from\n"
    "SENSORTEST_MQTT_USER and SENSORTEST_MQTT_PASSWORD.\n"
    "--metrics serves the run's figures for Prometheus on http://HOST:PORT/metrics\n"
    "(PORT alone: on 127.0.0.1)"
#ifdef _WIN32
    "; not in this Windows build, which has no HTTP server"
#endif
    ".\n";

struct Options {
    std::string log_path;
    std::string plot_path;  // empty: no plot
    int width = 1200;
    int height = 900;
    bool follow = false;
    following::FollowOptions following;
    bool json = false;
    publishing::MqttOptions mqtt;
    publishing::MetricsOptions metrics;
};

void complain(const std::string &message) { std::cerr << PROGRAM << ": " << message << "\n"; }

std::optional<int> side(const std::string &text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int value = std::stoi(text);
    if (value < MIN_SIDE || value > MAX_SIDE) return std::nullopt;
    return value;
}

bool parse_size(const std::string &text, Options &options) {
    std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    auto width = side(text.substr(0, x));
    auto height = side(text.substr(x + 1));
    if (!width || !height) return false;
    options.width = *width;
    options.height = *height;
    return true;
}

// The options that take a value, and what the value is.
const std::vector<std::pair<std::string, std::string>> VALUED = {
    {"--plot", "FILE.png"}, {"--size", "WxH"},       {"--out", "DIR"},         {"--every", "DURATION"},
    {"--stall", "DURATION"}, {"--limits", "FILE"},  {"--mqtt", "URL"},        {"--mqtt-ca", "FILE"},
    {"--mqtt-auth", "FILE"}, {"--metrics", "HOST:PORT"}};

bool takes_value(const std::string &arg) {
    for (const auto &option : VALUED)
        if (option.first == arg) return true;
    return false;
}

// Takes the value of one option; false after saying what is wrong.
bool take_value(const std::string &option, const std::string &value, Options &options) {
    if (option == "--plot") {
        options.plot_path = value;
    } else if (option == "--size") {
        if (!parse_size(value, options)) {
            complain("--size wants WIDTHxHEIGHT in pixels, each " + std::to_string(MIN_SIDE) + " to " +
                     std::to_string(MAX_SIDE) + ", not '" + value + "'");
            return false;
        }
    } else if (option == "--mqtt" || option == "--mqtt-ca" || option == "--mqtt-auth") {
        if (value.empty()) {
            complain(option + " needs a value");
            return false;
        }
        (option == "--mqtt" ? options.mqtt.url : option == "--mqtt-ca" ? options.mqtt.ca_file : options.mqtt.auth_file) =
            value;
    } else if (option == "--metrics") {
        if (value.empty()) {
            complain("--metrics needs HOST:PORT");
            return false;
        }
        options.metrics.address = value;
    } else if (option == "--out") {
        if (value.empty()) {
            complain("--out needs a folder");
            return false;
        }
        options.following.out_dir = value;
    } else if (option == "--limits") {
        if (value.empty()) {
            complain("--limits needs a file");
            return false;
        }
        options.following.limits_path = value;
    } else {
        auto duration = following::parse_duration(value);
        if (!duration) {
            complain(option + " wants a duration in s, m or h, such as 90s, 5m or 1h30m, not '" + value + "'");
            return false;
        }
        (option == "--every" ? options.following.every : options.following.stall) = *duration;
    }
    return true;
}

// Options that belong to one mode only; false after saying which.
bool modes_agree(const Options &options, const std::vector<std::string> &given) {
    auto was_given = [&given](const char *name) { return std::find(given.begin(), given.end(), name) != given.end(); };
    if (options.follow && was_given("--plot")) {
        complain("--plot is for a saved log; with --follow the picture is DIR/run.png of --out DIR");
        return false;
    }
    for (const char *name : {"--mqtt-ca", "--mqtt-auth", "--mqtt-discovery"})
        if (options.mqtt.url.empty() && was_given(name)) {
            complain(std::string(name) + " is for --mqtt");
            return false;
        }
    for (const char *name : {"--out", "--every", "--stall", "--limits", "--mqtt", "--metrics"})
        if (!options.follow && was_given(name)) {
            complain(std::string(name) + (std::string(name) == "--limits" ? " is for --follow or --report" : " is for --follow"));
            return false;
        }
    if (was_given("--fresh") && options.following.out_dir.empty()) {
        complain("--fresh is for --follow --out DIR");
        return false;
    }
    if (was_given("--size") && options.plot_path.empty() && options.following.out_dir.empty()) {
        complain(options.follow ? "--size is for --out" : "--size is for --plot");
        return false;
    }
    return true;
}

// The files named for the tool to read are regular files; false after
// saying which is not.
bool inputs_are_files(const Options &options) {
    const std::pair<const char *, const std::string *> named[] = {{"--limits", &options.following.limits_path},
                                                                  {"--mqtt-auth", &options.mqtt.auth_file},
                                                                  {"--mqtt-ca", &options.mqtt.ca_file}};
    for (const auto &[option, path] : named) {
        if (path->empty()) continue;
        std::string refused = reading::not_a_regular_file(*path);
        if (refused.empty()) continue;
        complain(std::string(option) + " " + *path + ": " + refused);
        return false;
    }
    return true;
}

// A topic prefix a broker takes: levels without wildcards, none empty at either end.
bool valid_topic_prefix(const std::string &prefix) {
    return !prefix.empty() && prefix.find_first_of("+#") == std::string::npos && prefix.front() != '/' &&
           prefix.back() != '/';
}

// Reads the command line; on a mistake says what is wrong and returns nothing.
std::optional<Options> parse_arguments(const std::vector<std::string> &args) {
    Options options;
    bool have_log = false;
    std::vector<std::string> given;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (takes_value(arg)) {
            if (i + 1 >= args.size()) {
                complain(arg + " needs a value");
                return std::nullopt;
            }
            if (!take_value(arg, args[++i], options)) return std::nullopt;
            given.push_back(arg);
        } else if (arg == "--follow") {
            options.follow = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--mqtt-discovery") {
            // Its prefix may be left out: the next argument is one unless it
            // is an option, or the log still to be named.
            bool prefix_given = i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-' &&
                                (have_log || i + 2 < args.size());
            options.mqtt.discovery_prefix = prefix_given ? args[++i] : publishing::DEFAULT_DISCOVERY_PREFIX;
            if (!valid_topic_prefix(options.mqtt.discovery_prefix)) {
                complain("--mqtt-discovery wants topic levels without '+' or '#' and no '/' first or last, not '" +
                         options.mqtt.discovery_prefix + "'");
                return std::nullopt;
            }
            given.push_back(arg);
        } else if (arg == "--fresh") {
            options.following.fresh = true;
            given.push_back(arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            complain("unknown option '" + arg + "'");
            return std::nullopt;
        } else if (have_log) {
            complain("unexpected argument '" + arg + "'");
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
    if (!modes_agree(options, given)) return std::nullopt;
    options.following.log_path = options.log_path;
    options.following.width = options.width;
    options.following.height = options.height;
    return options;
}

// A line as it can be shown on a terminal: bytes outside printable ASCII,
// the degree sign among them, as \xNN; long lines shortened.
std::string shown(const std::string &line) {
    constexpr std::size_t LONGEST = 100;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < LONGEST; i++) {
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
    std::cerr << PROGRAM << ": " << name << ':' << line.line << ": skipped, " << what << ": \"" << shown(line.text)
              << "\"\n";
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

int draw(const reading::Log &log, const Options &options) {
    auto gnuplot = picture::find_on_path("gnuplot", picture::search_path());
    if (!gnuplot) {
        complain("cannot draw " + options.plot_path +
                 ": gnuplot is missing (not found on PATH). Install it, " + picture::gnuplot_install_hint());
        return EXIT_NO_PLOT;
    }
    picture::PlotOptions plot;
    plot.width = options.width;
    plot.height = options.height;
    plot.log_name = reading::shown_name(options.log_path);
    std::string failure = picture::run_gnuplot(*gnuplot, picture::plot_script(log, plot), options.plot_path);
    if (!failure.empty()) {
        complain(failure);
        return EXIT_NO_PLOT;
    }
    return 0;
}

// The bench as the metrics name it: the topic prefix it publishes under,
// else the log's name.
std::string bench_name(const Options &options) {
    const std::string &url = options.mqtt.url;
    std::size_t scheme = url.find("://");
    std::size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    if (path != std::string::npos && path + 1 < url.size()) return url.substr(path + 1);
    return reading::shown_name(options.log_path);
}

int sensortest_log(const std::vector<std::string> &args) {
    files::use_binary_standard_streams();
    files::ignore_broken_pipe();
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << USAGE;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << PROGRAM << ' ' << SENSORTEST_VERSION << '\n';
        return 0;
    }
    if (report::wants_report(args)) return report::report_command(args);
    auto options = parse_arguments(args);
    if (!options) {
        std::cerr << USAGE;
        return EXIT_BAD_INPUT;
    }
    if (!inputs_are_files(*options)) return EXIT_BAD_INPUT;
    if (options->follow) {
        following::FollowSinks extra;
        if (options->json) {
            options->following.table_on_stdout = false;
            extra.add(std::make_unique<json::JsonLinesSink>(stdout));
        }
        if (!options->mqtt.url.empty()) {
            std::string problem;
            // What waits for the broker waits in the output folder's log.txt.
            options->mqtt.folder = options->following.out_dir;
            options->mqtt.stall = options->following.stall;
            options->mqtt.limits_path = options->following.limits_path;
            auto sink = publishing::start_mqtt_sink(options->mqtt, complain, problem);
            if (!sink) {
                complain(problem);
                return EXIT_BAD_INPUT;
            }
            extra.add(std::move(sink));
        }
        if (!options->metrics.address.empty()) {
            std::string problem;
            options->metrics.bench = bench_name(*options);
            auto sink = publishing::start_metrics_sink(options->metrics, complain, problem);
            if (!sink) {
                complain(problem);
                return EXIT_BAD_INPUT;
            }
            extra.add(std::move(sink));
        }
        return following::follow_log(options->following, extra);
    }
    std::string name = reading::shown_name(options->log_path);
    SavedLogTable table(name, options->json ? nullptr : stdout, !options->plot_path.empty());
    reading::LogReader reader(table);
    std::optional<json::SavedLogJson> json;
    if (options->json) json.emplace(stdout);
    std::string error;
    bool read = reading::read_saved_lines(options->log_path, error, [&](std::string_view text, std::string_view ending, bool cut) {
        reader.line(text, ending);
        if (json) json->line(text, ending, cut);
    });
    if (!read) {
        complain(error);
        return EXIT_BAD_INPUT;
    }
    reader.end();
    std::string unwritten = json ? json->end() : table.finish();
    if (!unwritten.empty()) {
        complain("cannot write the table to standard output: " + unwritten);
        return reading::EXIT_OUTPUT_FAILED;
    }
    if (table.samples() == 0) {
        complain(name + " holds no logging samples");
        return EXIT_NO_SAMPLES;
    }
    for (const std::string &run : table.run_summaries()) complain(run);
    return options->plot_path.empty() ? 0 : draw(table.log(), *options);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return sensortest_log(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &error) {
        complain(error.what());
        return EXIT_BAD_INPUT;
    }
}
