// The built sensortest-log's command line as people write it: every mode
// with its options in the orders they are given, and the lines it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/log/log_fragments.h"
#include "tests/log/tool_runner.h"
#include "tools/log/picture/gnuplot.h"

namespace {

using namespace logtest;

// Two samples of one run after the first pass.
const std::string LOG_TEXT = PREAMBLE + sample_line("1051.12", "21.58", 0, LOGGING_STATUS) + "\n" +
                             sample_line("1051.13", "21.60", 1, LOGGING_STATUS) + "\n";
// The whole table expected for LOG_TEXT, so the two change together. The status is quoted because
// it contains commas, and 21.60 keeps its last zero as in the log.
const std::string TABLE = "run,sample,minute,pressure_hpa,temperature_c,status\n"
                          "1,0,0,1051.12,21.58,\"Oversembling on, Multimess, Continuously\"\n"
                          "1,1,1,1051.13,21.60,\"Oversembling on, Multimess, Continuously\"\n";
// A saved log has no time of receipt, so received is null here; a followed log gives a text in its
// place.
const std::string FIRST_JSON = "{\"received\":null,\"run\":1,\"sample\":0,";
// A broker that is never there: the follower keeps its messages and ends
// with its input all the same.
const std::string NO_BROKER = "mqtt://127.0.0.1:1/lab";

// What an accepted command line prints on standard output.
enum class Prints { table, json, followed_table, followed_json, report, usage, report_usage, version };

// One accepted line. The name becomes the last part of the test's name, so it must be unique in
// its table and made of letters, digits and underscores.
struct Accepted {
    const char *name;
    // LOG: a saved log; '-' reads it on standard input; PNG, DIR, LIMITS and
    // LOGIN: a picture, an output folder, a limits file and a login file.
    std::vector<std::string> args;
    Prints prints;
};

// GoogleTest finds this by the argument's namespace and uses it to print a parameter; without it a
// failure would show the struct's raw bytes. It has to stay in the namespace of Accepted.
void PrintTo(const Accepted &line, std::ostream *out) { *out << line.name; }

// The words of a case, its placeholders (alone or after an option's '=')
// made real in a folder of its own.
std::vector<std::string> words_of(const std::vector<std::string> &args) {
    std::string dir = scratch_dir();
    // The files are written for each line, whether or not it names them, so a case needs no setup
    // of its own.
    write_file(dir + "/run.log", LOG_TEXT);
    write_file(dir + "/limits.toml", "[run]\nmissing_max = 2000\n");
    write_file(dir + "/login", "bench\nsecret\n");
    // Leaves the login file to its owner alone, whatever the umask gave it.
    chmod((dir + "/login").c_str(), 0600);
    // PNG and DIR are names of things that do not exist yet; LOG, LIMITS and LOGIN name the files
    // written above.
    const std::pair<std::string, std::string> real[] = {{"LOG", dir + "/run.log"},       {"PNG", dir + "/run.png"},
                                                        {"DIR", dir + "/out"},           {"LIMITS", dir + "/limits.toml"},
                                                        {"LOGIN", dir + "/login"}};
    std::vector<std::string> words;
    for (const std::string &arg : args) {
        // Splits at the first '=' when the word starts with "--". "--plot=PNG" gives the option
        // "--plot=" and the word "PNG", joined again below as "--plot=" and the picture's path;
        // "LOG" has no option part and is looked up whole.
        std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        std::string option = equals == std::string::npos ? "" : arg.substr(0, equals + 1);
        std::string word = arg.substr(option.size());
        // A placeholder has to be the whole word, so "other.log" and the "red" of "--colour=red"
        // pass unchanged. A path put in contains a slash and so cannot match a later placeholder.
        for (const auto &[placeholder, path] : real)
            if (word == placeholder) word = path;
        words.push_back(option + word);
    }
    return words;
}

// Looks at the words before they are made real; "-" is not a placeholder and reaches the tool as
// it is.
bool reads_standard_input(const std::vector<std::string> &args) {
    for (const std::string &arg : args)
        if (arg == "-") return true;
    return false;
}

// Searches with the picture code's own functions, not with a lookup written for the tests.
bool have_gnuplot() {
    return sensorlog::picture::find_on_path("gnuplot", sensorlog::picture::search_path()).has_value();
}

// Empty: it ties the test below to its parameter type, and the table is attached by
// INSTANTIATE_TEST_SUITE_P.
class AcceptedCommandLine : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, RunsItsMode) {
    const Accepted &line = GetParam();
    std::vector<std::string> words = words_of(line.args);
    // A line draws a picture when one of its words ends in "/run.png", which are 8 characters; the
    // end is compared because a folder precedes it. The size check keeps size() - 8, which is
    // unsigned, from wrapping round on a short word. The skip leaves the test before the tool is
    // run.
    for (const std::string &word : words)
        if (word.size() > 8 && word.compare(word.size() - 8, 8, "/run.png") == 0 && !have_gnuplot())
            GTEST_SKIP() << "gnuplot is needed: apt-get install gnuplot-nox";
    // The log goes to standard input when the line has a "-"; the other lines get an empty input,
    // so their samples can come from nowhere but the named file.
    ToolRun run = run_tool(words, nullptr, reads_standard_input(line.args) ? LOG_TEXT : "");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // There is no default: a new value of Prints needs its own case, or its lines would be checked
    // for their exit code alone.
    switch (line.prints) {
    case Prints::table: EXPECT_EQ(run.out, TABLE); break;
    case Prints::json:
        // rfind() with position 0 can match at the start alone, so a result of 0 means "starts
        // with"; the checks below use it the same way.
        EXPECT_EQ(run.out.rfind(FIRST_JSON, 0), 0u) << run.out;
        // One object to a line: the two samples of LOG_TEXT make two newlines.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
        break;
    case Prints::followed_table:
        // The received column holds a time the test cannot know, so the header is compared and
        // then a part of the second sample's row, not the whole output.
        EXPECT_EQ(run.out.rfind("received,run,sample,minute,pressure_hpa,temperature_c,status\n", 0), 0u) << run.out;
        // The leading comma closes the received column; then come run 1, sample 1 and minute 1
        // with the second sample's readings.
        EXPECT_NE(run.out.find(",1,1,1,1051.13,21.60,"), std::string::npos) << run.out;
        break;
    case Prints::followed_json:
        // The opening quote is the point: received is a text when following, where FIRST_JSON has
        // null.
        EXPECT_EQ(run.out.rfind("{\"received\":\"", 0), 0u) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
        break;
    case Prints::report: EXPECT_EQ(run.out.rfind("Report of ", 0), 0u) << run.out; break;
    case Prints::usage:
        EXPECT_EQ(run.out.rfind("usage: sensortest-log ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--follow"), std::string::npos) << run.out;
        // Help that was asked for is a result, so it goes to standard output and standard error
        // stays empty.
        EXPECT_EQ(run.err, "");
        break;
    case Prints::report_usage:
        // This text would pass the prefix check of Prints::usage too, so --report is made part of
        // the prefix here.
        EXPECT_EQ(run.out.rfind("usage: sensortest-log --report ", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
        break;
    case Prints::version:
        EXPECT_EQ(run.out, std::string("sensortest-log ") + SENSORTEST_VERSION + "\n");
        EXPECT_EQ(run.err, "");
        break;
    }
}

// Many rows repeat a mode with its options before and after the log, since the order must not
// matter: --size may even come before its --plot. The value of --mqtt-discovery is optional. With
// "ha" before the "-" it has a prefix; with "-" right after it, that "-" must still be taken as
// the log, or the line would be refused for having none; at the end of the line it has no value at
// all. The table copies NO_BROKER when it is built, so it has to stay below it.
const std::vector<Accepted> ACCEPTED = {
    {"a_saved_log", {"LOG"}, Prints::table},
    {"standard_input", {"-"}, Prints::table},
    {"json_before_the_log", {"--json", "LOG"}, Prints::json},
    {"json_after_the_log", {"LOG", "--json"}, Prints::json},
    {"json_on_standard_input", {"--json", "-"}, Prints::json},
    {"a_plot", {"--plot", "PNG", "LOG"}, Prints::table},
    {"a_plot_after_the_log", {"LOG", "--plot", "PNG"}, Prints::table},
    {"a_plot_with_its_size", {"--plot", "PNG", "--size", "800x600", "LOG"}, Prints::table},
    {"a_size_before_its_plot", {"--size", "800x600", "--plot", "PNG", "LOG"}, Prints::table},
    {"a_plot_and_json", {"--json", "--plot", "PNG", "LOG"}, Prints::json},
    {"follow", {"--follow", "-"}, Prints::followed_table},
    {"follow_after_the_log", {"-", "--follow"}, Prints::followed_table},
    {"follow_into_a_folder", {"--follow", "--out", "DIR", "-"}, Prints::followed_table},
    {"follow_into_a_folder_with_a_size", {"--follow", "--out", "DIR", "--size", "800x600", "-"},
     Prints::followed_table},
    {"follow_into_a_fresh_folder", {"--follow", "--out", "DIR", "--fresh", "-"}, Prints::followed_table},
    {"follow_fresh_before_its_folder", {"--follow", "--fresh", "--out", "DIR", "-"}, Prints::followed_table},
    {"follow_every_and_stall", {"--follow", "--every", "90s", "--stall", "1h30m", "-"}, Prints::followed_table},
    {"follow_options_after_the_log", {"--follow", "-", "--stall", "5m", "--out", "DIR"}, Prints::followed_table},
    {"follow_with_limits", {"--follow", "--limits", "LIMITS", "-"}, Prints::followed_table},
    {"follow_as_json", {"--follow", "--json", "-"}, Prints::followed_json},
    {"follow_as_json_into_a_folder", {"--json", "--follow", "--out", "DIR", "-"}, Prints::followed_json},
    {"follow_publishing", {"--follow", "--mqtt", NO_BROKER, "-"}, Prints::followed_table},
    {"follow_publishing_with_a_login", {"--follow", "--mqtt", NO_BROKER, "--mqtt-auth", "LOGIN", "-"},
     Prints::followed_table},
    {"follow_discovery_before_the_log", {"--follow", "--mqtt", NO_BROKER, "--mqtt-discovery", "-"},
     Prints::followed_table},
    {"follow_discovery_after_the_log", {"--follow", "-", "--mqtt", NO_BROKER, "--mqtt-discovery"},
     Prints::followed_table},
    {"follow_discovery_with_its_prefix", {"--follow", "--mqtt", NO_BROKER, "--mqtt-discovery", "ha", "-"},
     Prints::followed_table},
    {"follow_discovery_with_its_prefix_after_the_log",
     {"--follow", "-", "--mqtt-discovery", "dash/boards", "--mqtt", NO_BROKER}, Prints::followed_table},
    {"report", {"--report", "LOG"}, Prints::report},
    {"report_after_the_log", {"LOG", "--report"}, Prints::report},
    {"report_on_standard_input", {"--report", "-"}, Prints::report},
    {"report_with_limits", {"--report", "--limits", "LIMITS", "LOG"}, Prints::report},
    {"report_into_a_folder", {"--report", "--out", "DIR", "LOG"}, Prints::report},
    {"report_with_limits_into_a_folder", {"--report", "LOG", "--out", "DIR", "--limits", "LIMITS"}, Prints::report},
    {"help", {"--help"}, Prints::usage},
    {"help_short", {"-h"}, Prints::usage},
    {"report_help", {"--report", "--help"}, Prints::report_usage},
    {"report_help_short", {"--report", "-h"}, Prints::report_usage},
    {"version", {"--version"}, Prints::version},
};

// The lambda names each test after its row, as in
// Table/AcceptedCommandLine.RunsItsMode/a_saved_log, so that one row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Table, AcceptedCommandLine, testing::ValuesIn(ACCEPTED),
                         [](const testing::TestParamInfo<Accepted> &info) { return std::string(info.param.name); });

// One refused line. named is looked for as a fragment of standard error, so a row may give the
// option and the start of the complaint; the Mistake table further down holds the exact wording.
struct Refused {
    const char *name;
    std::vector<std::string> args;  // placeholders as above
    std::string named;              // what standard error names, the word at fault
};

void PrintTo(const Refused &line, std::ostream *out) { *out << line.name; }

class RefusedCommandLine : public testing::TestWithParam<Refused> {};

TEST_P(RefusedCommandLine, ExitsWith2NamingTheWordAtFaultAndPrintsNothing) {
    const Refused &line = GetParam();
    // A line with "-" gets the same good log as an accepted one, so a refusal comes from the
    // command line and not from what was read.
    ToolRun run = run_tool(words_of(line.args), nullptr, reads_standard_input(line.args) ? LOG_TEXT : "");
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err.rfind("sensortest-log: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(line.named), std::string::npos) << run.err;
    // Nothing may be printed before the refusal, not even a table's header.
    EXPECT_EQ(run.out, "");
}

// The rows cover a missing log, words too many, unknown options, values that are missing, empty or
// malformed, and options given without the one they depend on. The rows with PNG are not skipped
// where gnuplot is absent, so their refusal must not depend on it. For sizes, 50x50 and 800x20000
// are refused where the accepted table has 800x600. The file given to --mqtt-ca is a login file,
// which does not matter: the line is refused for having no broker.
const std::vector<Refused> REFUSED = {
    {"no_log", {}, "no log named"},
    {"options_but_no_log", {"--json"}, "no log named"},
    {"follow_without_a_log", {"--follow", "--out", "DIR"}, "no log named"},
    {"report_without_a_log", {"--report"}, "no log named"},
    {"a_second_log", {"LOG", "LOG"}, "unexpected argument"},
    {"a_second_log_in_the_report", {"--report", "LOG", "-"}, "unexpected argument '-'"},
    {"an_unknown_option", {"--colour", "LOG"}, "'--colour'"},
    {"an_unknown_short_option", {"-x", "LOG"}, "'-x'"},
    {"a_double_dash", {"--", "LOG"}, "'--'"},
    {"an_unknown_option_when_following", {"--follow", "--bogus", "-"}, "'--bogus'"},
    {"an_unknown_option_in_the_report", {"--report", "--bogus", "LOG"}, "'--bogus'"},
    {"a_plot_without_its_file", {"LOG", "--plot"}, "--plot needs a value"},
    {"a_folder_missing_when_following", {"--follow", "-", "--out"}, "--out needs a value"},
    {"an_empty_folder_when_following", {"--follow", "--out", "", "-"}, "--out needs"},
    {"limits_missing_when_following", {"--follow", "-", "--limits"}, "--limits needs a value"},
    {"a_broker_missing", {"--follow", "-", "--mqtt"}, "--mqtt needs a value"},
    {"an_empty_metrics_address", {"--follow", "--metrics", "", "-"}, "--metrics needs"},
    {"limits_missing_in_the_report", {"--report", "LOG", "--limits"}, "--limits needs a value"},
    {"a_folder_missing_in_the_report", {"--report", "LOG", "--out"}, "--out needs a value"},
    {"an_empty_folder_in_the_report", {"--report", "--out", "", "LOG"}, "--out needs a value"},
    {"a_size_too_small", {"--plot", "PNG", "--size", "50x50", "LOG"}, "--size wants WIDTHxHEIGHT"},
    {"a_size_too_large", {"--plot", "PNG", "--size", "800x20000", "LOG"}, "--size wants WIDTHxHEIGHT"},
    {"a_size_without_its_x", {"--plot", "PNG", "--size", "800", "LOG"}, "--size wants WIDTHxHEIGHT"},
    {"a_size_without_a_plot", {"--size", "800x600", "LOG"}, "--size is for --plot"},
    {"a_size_when_following_without_a_folder", {"--follow", "--size", "800x600", "-"}, "--size is for --out"},
    {"a_duration_without_its_unit", {"--follow", "--every", "5", "-"}, "--every wants a duration"},
    {"a_duration_of_words", {"--follow", "--stall", "soon", "-"}, "--stall wants a duration"},
    {"a_plot_when_following", {"--follow", "--plot", "PNG", "-"}, "--plot is for a saved log"},
    {"every_without_follow", {"--every", "5m", "LOG"}, "--every is for --follow"},
    {"stall_without_follow", {"LOG", "--stall", "5m"}, "--stall is for --follow"},
    {"a_folder_without_follow", {"--out", "DIR", "LOG"}, "--out is for --follow"},
    {"limits_without_follow", {"--limits", "LIMITS", "LOG"}, "--limits is for --follow or --report"},
    {"a_broker_without_follow", {"--mqtt", NO_BROKER, "LOG"}, "--mqtt is for --follow"},
    {"metrics_without_follow", {"--metrics", "9464", "LOG"}, "--metrics is for --follow"},
    {"fresh_without_a_folder", {"--follow", "--fresh", "-"}, "--fresh is for --follow --out DIR"},
    {"a_login_without_a_broker", {"--follow", "--mqtt-auth", "LOGIN", "-"}, "--mqtt-auth is for --mqtt"},
    {"authorities_without_a_broker", {"--follow", "--mqtt-ca", "LOGIN", "-"}, "--mqtt-ca is for --mqtt"},
    {"discovery_without_a_broker", {"--follow", "--mqtt-discovery", "-"}, "--mqtt-discovery is for --mqtt"},
    {"a_discovery_prefix_with_a_wildcard", {"--follow", "--mqtt", NO_BROKER, "--mqtt-discovery", "ha/+", "-"},
     "--mqtt-discovery wants topic levels"},
    {"a_plot_in_the_report", {"--report", "--plot", "PNG", "LOG"}, "--plot is not for --report"},
    {"follow_and_report", {"--report", "--follow", "LOG"}, "--follow is not for --report"},
    {"limits_that_are_a_folder", {"--report", "--limits", "/tmp", "LOG"}, "--limits"},
};

// The prefix Table can serve all three tables because it is joined with the name of the suite.
INSTANTIATE_TEST_SUITE_P(Table, RefusedCommandLine, testing::ValuesIn(REFUSED),
                         [](const testing::TestParamInfo<Refused> &info) { return std::string(info.param.name); });

// A mistake is one line that says what is wrong, then where the usage of
// its mode is; nothing else.
struct Mistake {
    const char *name;
    std::vector<std::string> args;  // placeholders as above
    std::string message;            // all of the first line after "sensortest-log: "
    const char *help;               // the command on the second line
};

// Prints a failing row by its name, as for the two tables above.
void PrintTo(const Mistake &mistake, std::ostream *out) { *out << mistake.name; }

class CommandLineMistake : public testing::TestWithParam<Mistake> {};

TEST_P(CommandLineMistake, IsOneLineAndWhereTheUsageIs) {
    const Mistake &mistake = GetParam();
    std::vector<std::string> words = words_of(mistake.args);
    ToolRun run = run_tool(words, nullptr, reads_standard_input(mistake.args) ? LOG_TEXT : "");
    EXPECT_EQ(run.exit_code, 2);
    // Standard error is compared whole, so a changed word or a further line fails. For {"--json"}
    // it must be "sensortest-log: no log named", a newline, "see 'sensortest-log --help'" and a
    // last newline.
    EXPECT_EQ(run.err, "sensortest-log: " + mistake.message + "\nsee '" + mistake.help + "'\n");
    EXPECT_EQ(run.out, "");
}

// A refused command line is refused before its standard input is read: a
// log larger than a pipe holds, then, is never taken, and the test that
// wrote it goes on (the write fails; its SIGPIPE does not end the test).
TEST(CommandLine, ARefusedLineLeavesALargeStandardInputUnread) {
    // Whole copies of LOG_TEXT are added until there are at least 4 MiB, far above the 64 KiB a
    // Linux pipe holds by default, so the write cannot finish unless somebody reads.
    std::string large;
    while (large.size() < std::size_t{4} * 1024 * 1024) large += LOG_TEXT;
    // The duration "5" lacks its unit, which is what gets the line refused.
    ToolRun run = run_tool({"--follow", "--every", "5", "-"}, nullptr, large);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.out, "");
}

// The second line of a mistake names one of these, chosen by the mode the line is in; a line with
// neither --follow nor --report gets the first.
const char *const TABLE_HELP = "sensortest-log --help";
const char *const FOLLOW_HELP = "sensortest-log --follow --help";
const char *const REPORT_HELP = "sensortest-log --report --help";

// The mode decides the help, not the option at fault: --stall on a saved log is said to be for
// --follow, yet the help is still the general one. The mode word may come after the log, as in the
// bad duration's row. An unknown option is quoted with its value, as '--colour=red'. The second
// log of the report is a literal name because the path put in for LOG differs from run to run and
// could not be written in the message.
const std::vector<Mistake> MISTAKES = {
    {"an_unknown_option", {"--colour", "LOG"}, "unknown option '--colour'", TABLE_HELP},
    {"an_unknown_option_with_its_value", {"--colour=red", "LOG"}, "unknown option '--colour=red'", TABLE_HELP},
    {"a_missing_value", {"LOG", "--plot"}, "--plot needs a value", TABLE_HELP},
    {"no_log", {"--json"}, "no log named", TABLE_HELP},
    {"a_following_option_on_a_saved_log", {"--stall", "5m", "LOG"}, "--stall is for --follow", TABLE_HELP},
    {"an_unknown_option_when_following", {"--follow", "--bogus", "-"}, "unknown option '--bogus'", FOLLOW_HELP},
    {"a_bad_duration", {"-", "--follow", "--every", "5"},
     "--every wants a duration in s, m or h, such as 90s, 5m or 1h30m, not '5'", FOLLOW_HELP},
    {"a_size_without_a_folder", {"--follow", "--size", "800x600", "-"}, "--size is for --out", FOLLOW_HELP},
    {"a_login_without_a_broker", {"--follow", "--mqtt-auth", "LOGIN", "-"}, "--mqtt-auth is for --mqtt", FOLLOW_HELP},
    {"an_unknown_option_in_the_report", {"--report", "--bogus", "LOG"}, "unknown option '--bogus'", REPORT_HELP},
    {"a_second_log_in_the_report", {"--report", "LOG", "other.log"}, "unexpected argument 'other.log'", REPORT_HELP},
    // An option of another mode names the mode it is for.
    {"a_broker_in_the_report", {"--report", "--mqtt", NO_BROKER, "LOG"}, "--mqtt is for --follow", REPORT_HELP},
    {"a_duration_in_the_report", {"LOG", "--report", "--every", "5m"}, "--every is for --follow", REPORT_HELP},
    {"json_in_the_report", {"--report", "--json", "LOG"}, "--json is for a saved log or --follow", REPORT_HELP},
    {"a_size_in_the_report", {"--report", "--size", "800x600", "LOG"}, "--size is for --plot or --follow --out",
     REPORT_HELP},
    {"a_plot_in_the_report", {"--report", "--plot", "PNG", "LOG"}, "--plot is not for --report", REPORT_HELP},
};

// Names the tests after their rows, under the same rules for names as Accepted.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineMistake, testing::ValuesIn(MISTAKES),
                         [](const testing::TestParamInfo<Mistake> &info) { return std::string(info.param.name); });

// The mode is taken from the whole line: "--help" before "--report" still gives the report's
// usage, and a "-" before "--follow" changes nothing.
TEST(CommandLine, HelpAfterAModeGivesThatModesUsage) {
    // The first element spells out the pair type, from which the type of the list is deduced; the
    // bare braces after it are converted to that type.
    for (const auto &[args, usage] : {std::pair<std::vector<std::string>, std::string>{{"--follow", "--help"}, "--follow"},
                                      {{"-", "--follow", "-h"}, "--follow"},
                                      {{"--report", "-h"}, "--report"},
                                      {{"--help", "--report"}, "--report"}}) {
        ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_code, 0) << args[0];
        // The mode must follow the program's name at once and the bracket of its options must come
        // next, so a general usage that mentions the mode further on does not pass.
        EXPECT_EQ(run.out.rfind("usage: sensortest-log " + usage + " [", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // The follow mode's usage tells of every option it takes.
    std::string follow = run_tool({"--follow", "--help"}).out;
    // The space looked for after the name tells --mqtt from --mqtt-ca, --mqtt-auth and
    // --mqtt-discovery, which would otherwise satisfy the search for it.
    for (const char *option : {"--out", "--size", "--fresh", "--every", "--stall", "--limits", "--json", "--mqtt",
                               "--mqtt-ca", "--mqtt-auth", "--mqtt-discovery", "--metrics"})
        EXPECT_NE(follow.find(std::string(option) + " "), std::string::npos) << option;
}

TEST(CommandLine, AValueMayFollowItsOptionAfterAnEqualsSign) {
    // The order of these words matters to the next line, which removes two of them by position.
    std::vector<std::string> words = words_of({"--json", "--plot=PNG", "--size=800x600", "LOG"});
    // Without gnuplot the words at 1 and 2, the plot and its size, are both dropped: --size left
    // alone would be refused as being for --plot. --json and the log remain, so the output checks
    // below hold either way.
    if (!have_gnuplot()) words.erase(words.begin() + 1, words.begin() + 3);
    ToolRun table = run_tool(words);
    EXPECT_EQ(table.exit_code, 0) << table.err;
    EXPECT_EQ(table.out.rfind(FIRST_JSON, 0), 0u) << table.out;
    ToolRun report = run_tool(words_of({"--report", "--limits=LIMITS", "LOG"}));
    EXPECT_EQ(report.exit_code, 0) << report.err;
    // missing_max is the key that words_of() writes into limits.toml, looked for here as the trace
    // of that file in the report.
    EXPECT_NE(report.out.find("missing_max"), std::string::npos) << report.out;
    // The log is passed as standard input by hand, since this test does not go through
    // reads_standard_input().
    ToolRun followed = run_tool(words_of({"--follow", "--every=90s", "--stall=1h", "-"}), nullptr, LOG_TEXT);
    EXPECT_EQ(followed.exit_code, 0) << followed.err;
}

// A file named to be read that cannot be says why, as the system gives it.
TEST(CommandLine, AFileThatCannotBeReadSaysWhy) {
    // Taken from strerror() and not written out, so the expected text is the platform's own
    // wording for a missing file.
    const std::string missing = std::strerror(ENOENT);
    // Nothing is created under this name. words_of() replaces whole placeholder words alone, so
    // the path reaches the tool unchanged.
    const std::string nowhere = scratch_dir() + "/none";
    // The path stands once for each kind of file that is read: limits in both modes, a login, the
    // authorities and the log itself in both modes. The row for --mqtt-ca has an mqtts URL in
    // place of NO_BROKER.
    const std::vector<std::vector<std::string>> lines = {
        {"--report", "--limits", nowhere, "LOG"},
        {"--follow", "--limits", nowhere, "-"},
        {"--follow", "--mqtt", NO_BROKER, "--mqtt-auth", nowhere, "-"},
        {"--follow", "--mqtt", "mqtts://127.0.0.1:1/lab", "--mqtt-ca", nowhere, "-"},
        {nowhere},
        {"--report", nowhere},
    };
    for (const std::vector<std::string> &line : lines) {
        ToolRun run = run_tool(words_of(line), nullptr, LOG_TEXT);
        EXPECT_EQ(run.exit_code, 2) << line[0] << " " << line[1];
        EXPECT_EQ(run.err.rfind("sensortest-log: ", 0), 0u) << run.err;
        // The path must be followed by a colon and a space, so the message names the file before
        // it gives the reason.
        EXPECT_NE(run.err.find(nowhere + ": "), std::string::npos) << run.err;
        const std::string why = ": " + missing + "\n";
        // Checks that standard error ends with the reason. The size is compared first because the
        // subtraction is unsigned and would wrap round on a shorter text.
        EXPECT_TRUE(run.err.size() > why.size() && run.err.compare(run.err.size() - why.size(), why.size(), why) == 0)
            << run.err;
        // One line alone: unlike a mistake in the command line, a file that cannot be read is not
        // followed by a line on where the usage is.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
