/*
 * Turns the arguments into a Command for one of three modes, or into the reason they were refused.
 * The mode is found first, because CLI11 is then told only of the options that mode takes; what it
 * leaves over is looked up in the OPTIONS table, so that an option of another mode gets an answer
 * that says where it belongs. After the parse, Words gives access to the values, and read_table or
 * read_follow checks which options need each other and fills its part of the Command. Help and
 * version come back as a Command that holds a text to print.
 */
#include "tools/log/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>

#include "tools/log/following/follower.h"
#include "tools/log/program/program.h"
#include "tools/log/publishing/mqtt_discovery.h"

namespace sensorlog::command_line {
namespace {

// Both ends are allowed. side takes at most five characters, enough for MAX_SIDE; a larger maximum
// needs that limit raised as well.
constexpr int MIN_SIDE = 100;
constexpr int MAX_SIDE = 10000;

const char TABLE_SYNOPSIS[] = "sensortest-log [--json] [--plot FILE.png [--size WxH]] LOG\n";
const char FOLLOW_SYNOPSIS[] =
    "sensortest-log --follow [--out DIR [--size WxH] [--fresh]] [--every DURATION] [--stall DURATION]\n"
    "                      [--limits FILE] [--json] [--mqtt URL [--mqtt-ca FILE] [--mqtt-auth FILE]\n"
    "                      [--mqtt-discovery [PREFIX]]] [--metrics HOST:PORT] LOG\n";
const char REPORT_SYNOPSIS[] = "sensortest-log --report [--limits FILE] [--out DIR] LOG\n";

// The std::string in front makes the '+' a joining of texts, since two character arrays cannot be
// added. The synopses are shared with the other usages, so a changed one shows in this help too.
const std::string TABLE_USAGE =
    std::string("usage: ") + TABLE_SYNOPSIS + "       " + FOLLOW_SYNOPSIS + "       " + REPORT_SYNOPSIS +
    "       sensortest-log --help | --version\n"
    "Prints the logging samples of a saved sensortest log as a CSV table\n"
    "(run,sample,minute,pressure_hpa,temperature_c,status); LOG '-' reads\n"
    "standard input. --plot also draws pressure and temperature over time\n"
    "into FILE.png with gnuplot, 1200x900 pixels unless --size says otherwise.\n"
    "--json prints the table as JSON lines instead, one object a sample.\n"
    "--follow --help and --report --help tell of the other modes.\n"
    "Exit codes: 0 done, 1 no logging samples, 2 a wrong command line or a log\n"
    "that cannot be read, 3 the picture could not be drawn, 5 standard output\n"
    "could not be written.\n";

// The defaults named here (5m, 3m, 1200x900, homeassistant) are plain words, not taken from the
// code that applies them, so a changed default has to be changed here as well.
const std::string FOLLOW_USAGE =
    std::string("usage: ") + FOLLOW_SYNOPSIS +
    "Reads LOG as it is written ('-': standard input): each row comes as soon\n"
    "as its line does, with the time received first, and events go to standard\n"
    "error (with the program's standard error in LOG too, 2>&1, the samples it\n"
    "could not read are outages of their run);\n"
    "--out DIR also keeps samples.csv, log.txt, events.txt, run.png (redrawn\n"
    "every DURATION, 5m unless --every says otherwise, 1200x900 pixels unless\n"
    "--size says otherwise) and index.html there; started again on the same DIR\n"
    "it goes on with what DIR holds, and --fresh starts DIR anew.\n"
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
    ".\n"
    "Exit codes: 0 the log ended or the tool was stopped (a run that does not\n"
    "meet a limit is an event), 2 a wrong command line, limits that cannot be\n"
    "read or an output folder that cannot be made or written, 5 standard\n"
    "output could not be written and there is no DIR to go on with.\n";

const std::string REPORT_USAGE =
    std::string("usage: ") + REPORT_SYNOPSIS +
    "Gives every logging run of a saved sensortest log its record (sensor,\n"
    "port, start, end, outages) and its figures: samples received and\n"
    "missing, gaps, CRC_ERROR lines, lowest, highest, mean, standard\n"
    "deviation, drift per hour and the Allan deviation; --limits\n"
    "checks them against the limits of a TOML file; --out writes\n"
    "DIR/report.json and DIR/report.html. LOG '-' reads standard input.\n"
    "Exit codes: 0 every run meets every limit, 1 no logging samples,\n"
    "2 bad input, 4 a run does not meet a limit, 5 standard output\n"
    "could not be written.\n";

// Gives each mode a bit of its own, so that one number can hold a set of modes and TABLE | FOLLOW
// reads as either of the two.
unsigned bit(Mode mode) { return 1U << static_cast<unsigned>(mode); }
const unsigned TABLE = bit(Mode::table);
const unsigned FOLLOW = bit(Mode::follow);
const unsigned REPORT = bit(Mode::report);

// Every option of the tool: its value (none: a flag), the modes that take
// it, and where it belongs, as a mistake in another mode says.
struct OptionEntry {
    const char *name;
    const char *value;
    // Decides twice: whether the option is registered with CLI11 for the current mode, and so
    // whether it can end up among the leftovers that misplaced explains.
    unsigned modes;
    // The end of a sentence that misplaced begins with the option's name and "is for", so it has
    // to read well after these words.
    const char *belongs;
};

// A new option needs its row here to be known at all; its value is then read by name in
// read_table, read_follow or read_command_line. The names there must match these exactly, because
// an unknown name counts as not given.
const OptionEntry OPTIONS[] = {
    {"--json", "", TABLE | FOLLOW, "a saved log or --follow"},
    {"--plot", "FILE.png", TABLE, "a saved log"},
    {"--size", "WxH", TABLE | FOLLOW, "--plot or --follow --out"},
    {"--follow", "", FOLLOW, "--follow"},
    {"--report", "", REPORT, "--report"},
    {"--out", "DIR", FOLLOW | REPORT, "--follow or --report"},
    {"--fresh", "", FOLLOW, "--follow --out DIR"},
    {"--every", "DURATION", FOLLOW, "--follow"},
    {"--stall", "DURATION", FOLLOW, "--follow"},
    {"--limits", "FILE", FOLLOW | REPORT, "--follow or --report"},
    {"--mqtt", "URL", FOLLOW, "--follow"},
    {"--mqtt-ca", "FILE", FOLLOW, "--mqtt"},
    {"--mqtt-auth", "FILE", FOLLOW, "--mqtt"},
    {"--mqtt-discovery", "PREFIX", FOLLOW, "--mqtt"},
    {"--metrics", "HOST:PORT", FOLLOW, "--follow"},
};

// Matches the whole name only, so a shortened option is unknown; null tells the caller so.
const OptionEntry *option_named(const std::string &name) {
    for (const OptionEntry &option : OPTIONS)
        if (name == option.name) return &option;
    return nullptr;
}

// What an option of another mode is told.
std::string misplaced(Mode mode, const OptionEntry &option) {
    std::string name = option.name;
    // The table's general answer would only send the user to a saved log, while --follow draws a
    // picture of its own.
    if (mode == Mode::follow && name == "--plot")
        return "--plot is for a saved log; with --follow the picture is DIR/run.png of --out DIR";
    // mode_of lets --report win over --follow, so --follow can be left over here; the general
    // answer would then read "--follow is for --follow".
    if (mode == Mode::report && (name == "--plot" || name == "--follow")) return name + " is not for --report";
    return name + " is for " + option.belongs;
}

// A lone "-" is the log on standard input, which is why one character is not enough.
bool looks_like_an_option(const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; }

// What is wrong with the first of the words the mode did not take: an
// option of another mode, an unknown one, or a word too many.
std::string leftover(Mode mode, const std::string &arg) {
    if (!looks_like_an_option(arg)) return "unexpected argument '" + arg + "'";
    // "--plot=a.png" is cut to "--plot" before the lookup; without a '=' find gives npos and the
    // whole word is kept.
    const OptionEntry *option = option_named(arg.substr(0, arg.find('=')));
    return option ? misplaced(mode, *option) : "unknown option '" + arg + "'";
}

// The option a missing value is of: CLI11 names it first in its message.
std::string named_first(const CLI::ParseError &error) {
    std::string what = error.what();
    // A message without a colon is kept whole, as substr takes npos for the rest of the text.
    return what.substr(0, what.find(':'));
}

std::optional<int> side(const std::string &text) {
    // Checked before std::stoi, which would throw on "abc", take "12px" as 12 and overflow on a
    // long number. With at most five digits the value is 99999 or less and fits an int.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int value = std::stoi(text);
    if (value < MIN_SIDE || value > MAX_SIDE) return std::nullopt;
    return value;
}

// WIDTHxHEIGHT in pixels, each from MIN_SIDE to MAX_SIDE.
outcome::Result<std::pair<int, int>> picture_size(const std::string &text) {
    // "1200x900" splits at 4 into "1200" and "900". Only the first 'x' splits, so "1200x900x2"
    // leaves "900x2" for the height, which side refuses; so does an empty part, as in "x900".
    std::size_t x = text.find('x');
    auto width = x == std::string::npos ? std::nullopt : side(text.substr(0, x));
    auto height = x == std::string::npos ? std::nullopt : side(text.substr(x + 1));
    if (!width || !height)
        return outcome::failure("--size wants WIDTHxHEIGHT in pixels, each " + std::to_string(MIN_SIDE) + " to " +
                                std::to_string(MAX_SIDE) + ", not '" + text + "'");
    return std::pair{*width, *height};
}

// Puts the option's name into the reason, so --every and --stall can share this and the user still
// sees which one was wrong.
outcome::Result<std::chrono::milliseconds> duration(const std::string &option, const std::string &text) {
    auto parsed = following::parse_duration(text);
    if (!parsed)
        return outcome::failure(option + " wants a duration in s, m or h, such as 90s, 5m or 1h30m, not '" + text +
                                "'");
    return *parsed;
}

// A topic prefix a broker takes: levels without wildcards, none empty at either end.
bool valid_topic_prefix(const std::string &prefix) {
    // The test for empty has to come first, because front and back of an empty string are
    // undefined.
    return !prefix.empty() && prefix.find_first_of("+#") == std::string::npos && prefix.front() != '/' &&
           prefix.back() != '/';
}

// The command line as CLI11 read it for one mode.
class Words {
public:
    // Keeps only a reference, so the app has to outlive this object and must have been parsed
    // before it is asked.
    explicit Words(const CLI::App &app) : app_(app) {}

    bool given(const char *name) const {
        // An option of another mode was not registered and gives null here, not an exception, so
        // --json can be asked for in report mode and simply counts as not given.
        const CLI::Option *option = app_.get_option_no_throw(name);
        return option != nullptr && option->count() > 0;
    }
    // The value of an option (the last one given), "" when it is not.
    std::string value(const char *name) const {
        // given comes first because get_option throws for a name that the mode did not register.
        return given(name) ? app_.get_option(name)->as<std::string>() : std::string();
    }
    // What is wrong with an option given with another that it needs; "" when nothing.
    std::string needs(const char *name, const char *needed, const std::string &wrong) const {
        // Looks at the needed option's value, not at its presence, so a needed option with an
        // empty value counts as missing.
        return given(name) && value(needed).empty() ? wrong : "";
    }

private:
    const CLI::App &app_;
};

outcome::Done read_table(const Words &words, Command &command) {
    // Comes before the size is parsed, so "--size abc" without --plot is told about --plot first.
    if (std::string wrong = words.needs("--size", "--plot", "--size is for --plot"); !wrong.empty())
        return outcome::failure(wrong);
    command.table.plot_path = words.value("--plot");
    if (words.given("--size")) {
        auto size = picture_size(words.value("--size"));
        if (!size) return outcome::failure(size.reason());
        // Written only when --size was given and valid; otherwise width and height keep the values
        // the Command started with.
        std::tie(command.table.width, command.table.height) = *size;
    }
    return {};
}

// discovery: the prefix of --mqtt-discovery, "" when it was left out.
outcome::Done read_follow(const Words &words, const std::string &discovery, Command &command) {
    following::FollowOptions &following = command.following;
    following.out_dir = words.value("--out");
    following.limits_path = words.value("--limits");
    following.fresh = words.given("--fresh");
    // Each row names an option, the one it needs and the answer when that is missing. The first
    // row that fails ends the reading, so the order of the rows decides which of several mistakes
    // is reported.
    for (const auto &[name, needed, wrong] :
         {std::tuple{"--size", "--out", "--size is for --out"}, {"--fresh", "--out", "--fresh is for --follow --out DIR"},
          {"--mqtt-ca", "--mqtt", "--mqtt-ca is for --mqtt"}, {"--mqtt-auth", "--mqtt", "--mqtt-auth is for --mqtt"},
          {"--mqtt-discovery", "--mqtt", "--mqtt-discovery is for --mqtt"}})
        if (std::string mistake = words.needs(name, needed, wrong); !mistake.empty()) return outcome::failure(mistake);
    if (words.given("--size")) {
        auto size = picture_size(words.value("--size"));
        if (!size) return outcome::failure(size.reason());
        std::tie(following.width, following.height) = *size;
    }
    // The pairs hold pointers into the options, so a parsed duration lands directly in its field;
    // one that was not given leaves the field's default alone.
    for (const auto &[name, kept] : {std::pair{"--every", &following.every}, std::pair{"--stall", &following.stall}}) {
        if (!words.given(name)) continue;
        auto taken = duration(name, words.value(name));
        if (!taken) return outcome::failure(taken.reason());
        *kept = *taken;
    }
    command.mqtt.url = words.value("--mqtt");
    command.mqtt.ca_file = words.value("--mqtt-ca");
    command.mqtt.auth_file = words.value("--mqtt-auth");
    if (words.given("--mqtt-discovery")) {
        // Uses the parameter and not the option's value, because read_command_line may have found
        // that the word after --mqtt-discovery was the log.
        command.mqtt.discovery_prefix = discovery.empty() ? publishing::DEFAULT_DISCOVERY_PREFIX : discovery;
        if (!valid_topic_prefix(command.mqtt.discovery_prefix))
            return outcome::failure("--mqtt-discovery wants topic levels without '+' or '#' and no '/' first or "
                                    "last, not '" +
                                    command.mqtt.discovery_prefix + "'");
    }
    // Passed on as written; its form is not checked here.
    command.metrics.address = words.value("--metrics");
    return {};
}

}  // namespace

// Looks through the plain words before CLI11 does, because the mode decides which options CLI11 is
// told of. --report wins over --follow, and neither of them means a saved log.
Mode mode_of(const std::vector<std::string> &args) {
    auto named = [&args](const char *option) { return std::find(args.begin(), args.end(), option) != args.end(); };
    return named("--report") ? Mode::report : named("--follow") ? Mode::follow : Mode::table;
}

std::string help_command(Mode mode) {
    // Indexed by the mode's number, so the order has to be that of the enumerators; a new mode
    // needs an entry here and in the usage array of read_command_line.
    const char *modes[] = {"", " --follow", " --report"};
    return std::string(program::NAME) + modes[static_cast<int>(mode)] + " --help";
}

outcome::Result<Command> read_command_line(const std::vector<std::string> &args) {
    Command command;
    command.mode = mode_of(args);
    CLI::App app{"", program::NAME};
    app.allow_extras();  // what the mode does not take is named below, the first first
    app.allow_windows_style_options(false);  // "/x" is a path on Windows too, never an option
    app.set_help_flag("--help,-h");
    const std::string version = std::string(program::NAME) + " " + SENSORTEST_VERSION + "\n";
    app.set_version_flag("--version", version);
    // Has to come before the options are added, since each takes its defaults as it is made. With
    // it "--every 5m --every 1m" means 1m and is no error.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Options of other modes are skipped, not registered as hidden: allow_extras then leaves them
    // in remaining, where leftover can explain them.
    for (const OptionEntry &option : OPTIONS) {
        if ((option.modes & bit(command.mode)) == 0) continue;
        if (*option.value == '\0') app.add_flag(option.name);
        else app.add_option(option.name)->type_name(option.value);
    }
    std::string log;
    app.add_option("LOG", log);
    // Its prefix may be left out: the word after it is the prefix unless it
    // is an option, or the log would be missing without it (below).
    if (CLI::Option *discovery = app.get_option_no_throw("--mqtt-discovery")) discovery->expected(0, 1);

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    // Help, version and ArgumentMismatch all derive from ParseError, so the general handler has to
    // stay last or it would take them as well.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        const std::string *usage[] = {&TABLE_USAGE, &FOLLOW_USAGE, &REPORT_USAGE};
        // Comes back as a success without a log, so the caller has to look at print before it uses
        // the rest.
        command.print = *usage[static_cast<int>(command.mode)];
        return command;
    } catch (const CLI::CallForVersion &) {
        command.print = version;
        return command;
    } catch (const CLI::ArgumentMismatch &error) {
        return outcome::failure(named_first(error) + " needs a value");
    } catch (const CLI::ParseError &error) {
        return outcome::failure(error.what());
    }
    std::vector<std::string> left = app.remaining();
    // Only the first leftover is reported, and before a missing log, so a mistyped option is named
    // rather than "no log named".
    if (!left.empty()) return outcome::failure(leftover(command.mode, left.front()));
    Words words(app);
    std::string discovery = words.value("--mqtt-discovery");
    // In "--follow --mqtt URL --mqtt-discovery run.log" CLI11 takes run.log as the prefix and the
    // log stays empty; the swap makes it the log and leaves the prefix empty, for the default.
    // With "--mqtt-discovery ha run.log" both are filled and nothing moves. When neither is there
    // the swap changes nothing and the next line refuses.
    if (log.empty()) std::swap(log, discovery);
    if (log.empty()) return outcome::failure("no log named");
    // An empty value, as in --out "", would later read as not given and be dropped without a word,
    // so it is refused here. --mqtt-discovery is left out because its value may be missing.
    for (const OptionEntry &option : OPTIONS)
        if (*option.value != '\0' && option.name != std::string("--mqtt-discovery") && words.given(option.name) &&
            words.value(option.name).empty())
            return outcome::failure(std::string(option.name) + " needs a value");

    command.json = words.given("--json");
    // Only the part of the Command that belongs to the mode is filled; the others keep their
    // defaults, so callers go by mode.
    switch (command.mode) {
    case Mode::table: {
        command.table.log_path = log;
        outcome::Done read = read_table(words, command);
        if (!read) return outcome::failure(read.reason());
        break;
    }
    case Mode::follow: {
        command.following.log_path = log;
        outcome::Done read = read_follow(words, discovery, command);
        if (!read) return outcome::failure(read.reason());
        break;
    }
    case Mode::report:
        // Filled by position: the log, the limits, then the folder. A change in the order of the
        // report's fields has to be followed here, as three texts would still compile when
        // swapped.
        command.report = {log, words.value("--limits"), words.value("--out")};
        break;
    }
    return command;
}

}  // namespace sensorlog::command_line
