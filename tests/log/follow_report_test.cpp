// The report's figures while a log is followed (the built tool in real
// time): each run's figures in its run-ended event, the same as the report
// of the stamped copy gives; the page's report of the run so far while it
// runs, with its verdicts; limits not met as events; bad limits stopping the
// tool before it reads anything.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/log/browser.h"
#include "tests/log/follow_runner.h"
#include "tests/log/log_fragments.h"
#include "tests/log/tool_runner.h"
#include "tools/log/following/run_report.h"
#include "tools/log/report/fields.h"
#include "tools/log/report/runs.h"
#include "tools/log/text/run_colour.h"

namespace {

using namespace logtest;

const std::string IN_PROGRESS_STATUS = LOGGING_STATUS + "Measurement in Progress, ";

// Samples from..to of a run whose values wander, leaving out those in skip.
std::string samples(int from, int to, const std::vector<int> &skip = {}) {
    std::string text;
    for (int i = from; i <= to; i++) {
        bool skipped = false;
        for (int s : skip) skipped = skipped || s == i;
        if (skipped) continue;
        std::string pressure = "1050." + std::to_string(10 + (i * 37) % 80);
        std::string temperature = "21." + std::to_string(10 + (i * 13) % 50);
        text += sample_line(pressure, temperature, i, i % 9 == 4 ? IN_PROGRESS_STATUS : LOGGING_STATUS) + "\n";
    }
    return text;
}

// Run 1 comes in two parts with a pause between (a gap in time) and three
// samples missing, with retry lines; a new pass ends it. Run 2 begins with a
// retry line printed before its first sample.
const std::string RUN_1_FIRST = samples(0, 30, {10, 11, 12});
const std::string RUN_1_SECOND = "CRC_ERROR\n" + samples(31, 40) + "Measurement in progress\nCRC_ERROR\n" + samples(41, 60);
const std::string NEW_PASS = "ow found on com3\n5666554433221128\n82060504030201A2\nCRC_ERROR\n";
const std::string RUN_2 = samples(0, 25);

const char LIMITS[] = "[run]\nmissing_percent_max = 50.0\n[pressure]\nrange = [1000.0, 1100.0]\n";

// The fields of the event line on err that holds marker: name to value.
std::map<std::string, std::string> event_fields(const std::string &err, const std::string &marker) {
    std::map<std::string, std::string> fields;
    std::size_t at = err.find(marker);
    if (at == std::string::npos) return fields;
    std::string line = err.substr(at, err.find('\n', at) - at);
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        std::string word = line.substr(pos, end - pos);
        std::size_t eq = word.find('=');
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        pos = end + 1;
    }
    return fields;
}

// The number after "key": in json, the first one from from on.
double json_number(const std::string &json, const std::string &key, std::size_t from = 0) {
    std::size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return NAN;
    return std::stod(json.substr(at + key.size() + 4));
}

// Follows the log above written in real time; the output folder is dir/out.
struct FollowedLog {
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log";
    std::string out = dir + "/out";
    std::string page = out + "/index.html";
    std::string err;
    std::string page_mid_run;  // the page while run 2 was going
    int exit_code = -1;

    explicit FollowedLog(const std::vector<std::string> &extra = {}) {
        write_file(log, "");
        std::vector<std::string> args = {"--follow", "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(log);
        Following tool(args);
        EXPECT_TRUE(tool.err_has(" following "));
        append_file(log, PREAMBLE + RUN_1_FIRST);
        EXPECT_TRUE(tool.out_has(",1,30,30,"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        append_file(log, RUN_1_SECOND + NEW_PASS + RUN_2);
        EXPECT_TRUE(tool.err_has(" run-ended run=1 ")) << tool.err();
        EXPECT_TRUE(tool.out_has(",2,25,25,"));
        EXPECT_TRUE(file_holds(page, "<td>25</td><td>1050.")) << read_file(page);
        EXPECT_TRUE(file_holds(page, "Run 2 is still going"));
        page_mid_run = read_file(page);
        exit_code = tool.stop();
        err = tool.err();
    }
};

TEST(FollowReport, EachRunEndedEventHoldsTheFiguresTheReportGivesOnTheSameLog) {
    FollowedLog followed;
    ASSERT_EQ(followed.exit_code, 0) << followed.err;
    std::string stamped = followed.out + "/log.txt";
    std::string report_dir = followed.dir + "/report";
    ToolRun report = run_tool({"--report", "--out", report_dir, stamped});
    ASSERT_EQ(report.exit_code, 0) << report.err;

    // Every figure field, in its order and to its last digit, against the
    // report's own reading of the stamped copy.
    sensorlog::report::ReportLog read = sensorlog::report::read_report_log(read_file(stamped));
    ASSERT_EQ(read.runs.size(), 2u);
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::map<std::string, std::string> event = event_fields(followed.err, " run-ended run=" + std::to_string(run) + " ");
        const sensorlog::report::ReportRun &expected = read.runs[static_cast<std::size_t>(run - 1)];
        EXPECT_EQ(event["complete"], expected.finished ? "yes" : "no");
        auto fields = sensorlog::report::figure_fields(expected.samples.figures(expected.finished));
        ASSERT_GT(fields.size(), 15u);
        for (const auto &[name, value] : fields) EXPECT_EQ(event[name], value) << name;
    }

    // And the figures the report's JSON gives for run 1, worked out by hand where they can be.
    std::map<std::string, std::string> run1 = event_fields(followed.err, " run-ended run=1 ");
    std::string json = read_file(report_dir + "/report.json");
    EXPECT_EQ(run1["crc_errors"], "2");         // the one before run 2's first sample is run 2's
    EXPECT_EQ(run1["in_progress_lines"], "1");
    EXPECT_EQ(run1["longest_gap_samples"], "1939");  // 61 to 1999 never came: the run ended
    EXPECT_EQ(run1["stretches"], "2");
    EXPECT_EQ(run1["longest_stretch"], "48");
    EXPECT_NEAR(std::stod(run1["missing_percent"]), 100 * json_number(json, "missing_share"), 0.005);
    EXPECT_NEAR(std::stod(run1["missing_percent"]), 100.0 * 1942 / 2000, 0.005);
    EXPECT_GE(json_number(json, "longest_interval_s"), 1.4);  // the pause between the parts
    EXPECT_NEAR(std::stod(run1["longest_gap_minutes"]), json_number(json, "longest_interval_s") / 60, 0.051);
    std::size_t pressure = json.find("\"pressure\": {");
    ASSERT_NE(pressure, std::string::npos);
    EXPECT_NEAR(std::stod(run1["pressure_stddev"]), json_number(json, "stddev", pressure), 1e-5);
    EXPECT_NEAR(std::stod(run1["pressure_adev_1min"]), json_number(json, "deviation", pressure), 1e-5);
    EXPECT_EQ(run1["pressure_adev_1min_terms"], std::to_string(static_cast<int>(json_number(json, "terms", pressure))));
    std::map<std::string, std::string> run2 = event_fields(followed.err, " run-ended run=2 ");
    EXPECT_EQ(run2["crc_errors"], "1");
    EXPECT_EQ(run2["missing_percent"], "0.00");
    // The fields the event had before the figures keep their names and order.
    EXPECT_NE(followed.err.find(" run-ended run=2 complete=no first_sample=0 last_sample=25 received=26 missing=0 "
                                "pressure_lowest="),
              std::string::npos)
        << followed.err;
    EXPECT_EQ(followed.err.find("limit-failed"), std::string::npos);
    EXPECT_EQ(followed.err.find("runs_failed"), std::string::npos);  // no limits given
}

TEST(FollowReport, ThePageHoldsTheReportOfTheRunSoFarAndItsVerdicts) {
    std::string limits = scratch_dir() + "/limits.toml";
    write_file(limits, LIMITS);
    FollowedLog followed({"--limits", limits});
    ASSERT_EQ(followed.exit_code, 0) << followed.err;  // a run that fails is an event, not a failed tool

    // While run 2 went: run 1's figures and verdicts, and run 2's so far.
    const std::string &mid = followed.page_mid_run;
    EXPECT_NE(mid.find("<div id=\"report\">"), std::string::npos);
    EXPECT_NE(mid.find("1 of 2 runs do not meet every limit of " + limits), std::string::npos) << mid;
    EXPECT_NE(mid.find("<h3>Run 1</h3>"), std::string::npos);
    EXPECT_NE(mid.find("<h3>Run 2</h3>"), std::string::npos);
    EXPECT_NE(mid.find("<td>0 to 25 (log ends)</td><td>26</td>"), std::string::npos) << mid;  // run 2 so far
    // Each run's sensor, port and times in the table of the runs.
    EXPECT_EQ(count_of(mid, "<td class=\"text\">82060504030201A2</td><td class=\"text\">com3</td>"
                            "<td class=\"text\">20"),
              2);
    EXPECT_NE(mid.find("<td>run.missing_percent_max</td><td>97.10 %</td>"), std::string::npos) << mid;
    // The verdict, run 1 in the tables of records and of figures, run 1's limit.
    EXPECT_EQ(count_of(mid, "<span class=\"fail\">FAIL</span>"), 4);
    EXPECT_GE(count_of(mid, "<span class=\"pass\">pass</span>"), 3);  // run 1's range, run 2's two
    EXPECT_NE(mid.find("<svg"), std::string::npos);
    EXPECT_EQ(mid.find("http://"), std::string::npos);
    EXPECT_EQ(mid.find("<script"), std::string::npos);
    // As a browser builds it: the verdicts and the plots are there.
    ASSERT_NE(chromium_path(), "") << "Chromium is needed: apt-get install chromium";
    std::string copy = followed.dir + "/mid-run.html";
    write_file(copy, mid);
    std::string dom = page_dom(copy);
    EXPECT_NE(dom.find("1 of 2 runs do not meet every limit"), std::string::npos) << dom.substr(0, 300);
    EXPECT_NE(dom.find("Run 2 is still going"), std::string::npos);
    EXPECT_GE(count_of(dom, "<svg"), 4);  // Allan deviation and values over time, pressure and temperature

    // The limit run 1 did not meet is an event, and the summary counts the runs that failed.
    EXPECT_NE(followed.err.find(" limit-failed run=1 limit=run.missing_percent_max figure=\"97.10 %\" "
                                "allowed=\"<= 50 %\"\n"),
              std::string::npos)
        << followed.err;
    EXPECT_EQ(count_of(followed.err, " limit-failed "), 1);
    EXPECT_NE(followed.err.find(" restarts=0 runs_failed=1\n"), std::string::npos) << followed.err;
    EXPECT_EQ(read_file(followed.out + "/events.txt"), followed.err);
    // The last page: both runs ended, none still going.
    std::string last = read_file(followed.page);
    EXPECT_EQ(last.find("is still going"), std::string::npos);
    // No run keeps its values: the picture shows them, the report only the Allan deviations.
    EXPECT_NE(last.find("The values over time of every run are in the picture."), std::string::npos);
    EXPECT_EQ(last.find("No samples of"), std::string::npos);
    EXPECT_EQ(count_of(last, "<svg"), 2);
    EXPECT_NE(last.find("did not meet run.missing_percent_max"), std::string::npos);
}

// The follower's figures alone: retry lines before a run's first sample,
// the runs kept for the page, and the runs that failed counted.
TEST(FollowedRuns, KeepTheLastRunsForThePageAndCountThoseThatFailed) {
    auto read = sensorlog::report::parse_limits("[run]\nmissing_percent_max = 10\n", "l.toml");
    ASSERT_TRUE(read) << read.reason();
    const sensorlog::report::Limits &limits = *read;
    sensorlog::following::FollowedRuns runs;
    runs.check_against(&limits);
    const int total = static_cast<int>(sensorlog::following::FOLLOW_RUNS_KEPT) + 2;
    for (int run = 1; run <= total; run++) {
        runs.pass_line();
        runs.retry(sensorlog::reading::RetryLine::CrcError, std::nullopt);  // of a one-shot read: a pass line comes before any sample
        runs.pass_line();
        runs.retry(sensorlog::reading::RetryLine::CrcError, std::nullopt);  // printed while the run's first sample was read
        runs.start_run(run, "82060504030201A2", "com3");
        for (int number = 0; number < 5; number++) {
            if (run % 2 == 0 && number == 2) continue;  // 1 of 5 missing: 20 %
            sensorlog::report::ReportSample sample;
            sample.number = number;
            sample.pressure = 1050 + 0.01 * number;
            runs.sample(sample);
        }
        if (run < total) {
            const sensorlog::following::FollowedRun &ended = runs.end_run(false);
            EXPECT_EQ(ended.figures.crc_errors, 1) << "run " << run;
            EXPECT_EQ(ended.passes(), run % 2 == 1) << "run " << run;
        }
    }
    EXPECT_EQ(runs.failed_runs(), (total - 1) / 2);  // the run still going is not counted yet
    std::string section = runs.html_section("run.log");
    EXPECT_NE(section.find("1 earlier run ended before these"), std::string::npos) << section.substr(0, 300);
    EXPECT_EQ(section.find("<h3>Run 1</h3>"), std::string::npos);
    for (int run = 2; run <= total; run++)
        EXPECT_NE(section.find("<h3>Run " + std::to_string(run) + "</h3>"), std::string::npos) << "run " << run;
    EXPECT_NE(section.find("Run " + std::to_string(total) + " is still going"), std::string::npos);
}

// A run keeps its colour on the page when the runs before it drop out, and
// the missing samples are counted over every run, those dropped included.
TEST(FollowedRuns, GiveEachRunItsOwnColourAndCountTheMissingSamplesOfEveryRun) {
    sensorlog::following::FollowedRuns runs;
    const int total = static_cast<int>(sensorlog::following::FOLLOW_RUNS_KEPT) + 3;
    long missing = 0;
    for (int run = 1; run <= total; run++) {
        runs.pass_line();
        runs.start_run(run, "82060504030201A2", "com3");
        for (int number : {1, 2, 4}) {  // 0 and 3 skipped
            sensorlog::report::ReportSample sample;
            sample.number = number;
            sample.pressure = 1050 + 0.01 * number;
            runs.sample(sample);
        }
        EXPECT_EQ(runs.last_sample(), 4);
        EXPECT_EQ(runs.missing_in_run(), 2);
        if (run == total) break;
        // Every third run the program went on from: its samples 5 to 1999 never came.
        bool finished = run % 3 == 0;
        runs.end_run(finished);
        missing += finished ? sensorlog::reading::SAMPLES_PER_RUN - 3 : 2;
        EXPECT_EQ(runs.missing_total(), missing) << "run " << run;
        EXPECT_EQ(runs.missing_in_run(), 0);
    }
    EXPECT_EQ(runs.missing_total(), missing + 2);  // the current run's so far

    std::string section = runs.html_section("run.log");
    for (int run = total - static_cast<int>(sensorlog::following::FOLLOW_RUNS_KEPT); run <= total; run++) {
        std::string swatch = "<span class=\"swatch\" style=\"background:" + sensorlog::text::run_colour(run) +
                             "\"></span>" + std::to_string(run) + "</td>";
        EXPECT_NE(section.find(swatch), std::string::npos) << "run " << run;
    }
}

TEST(FollowReport, TheProgramsOutageLinesAreEventsOfTheRunAndTheOutageOfItsReport) {
    // The program's standard error in the tool's input too (2>&1): samples
    // 17 to 21 not read, then read again.
    std::string log = PREAMBLE + samples(0, 16) + not_read_line(17) + "\n" + read_again_line(22, 5) + "\n" +
                      samples(22, 30) + "ow found on com3\n";
    std::string dir = scratch_dir();
    ToolRun followed = run_tool({"--follow", "--out", dir + "/out", "-"}, nullptr, log);
    ASSERT_EQ(followed.exit_code, 0) << followed.err;
    EXPECT_NE(followed.err.find(" adapter-lost port=com3 run=1 sample=17 reason=\"" + NOT_SELECTED + "\"\n"),
              std::string::npos)
        << followed.err;
    std::map<std::string, std::string> back = event_fields(followed.err, " adapter-back ");
    EXPECT_EQ(back["run"], "1");
    EXPECT_EQ(back["sample"], "22");
    EXPECT_EQ(back["samples_in_outage"], "5");
    EXPECT_NE(back["away"], "");
    EXPECT_NE(followed.err.find(" outages=1 stalls=0 "), std::string::npos);
    // The table holds the samples alone; log.txt every line, the program's own too.
    EXPECT_EQ(count_of(followed.out, "\n"), 1 + 17 + 9);
    std::string stamped = read_file(dir + "/out/log.txt");
    std::size_t line = stamped.find("\t" + not_read_line(17) + "\n");
    ASSERT_NE(line, std::string::npos) << stamped;
    std::string lost_at = stamped.substr(stamped.rfind('\n', line) + 1, line - stamped.rfind('\n', line) - 1);
    // The page counts it as an outage.
    EXPECT_NE(read_file(dir + "/out/index.html").find("<th>adapter outages</th><td class=\"text\">1</td>"),
              std::string::npos);

    // The report of the stamped copy: the outage with the times its lines came.
    ToolRun report = run_tool({"--report", "--out", dir + "/report", dir + "/out/log.txt"});
    ASSERT_EQ(report.exit_code, 0) << report.err;
    std::string json = read_file(dir + "/report/report.json");
    EXPECT_NE(json.find("\"outages\": [{\n\"from_sample\": 17,\n\"lost\": \"" + lost_at + "\",\n\"back_sample\": 22,"),
              std::string::npos)
        << lost_at << "\n" << json;
    EXPECT_NE(json.find("\"samples_lost\": 5,\n\"reason\": \"" + NOT_SELECTED + "\"}]"), std::string::npos);
    EXPECT_NE(report.out.find("  outage 1: from sample 17, 5 not read, lost " + lost_at + ", back at sample 22 "),
              std::string::npos)
        << report.out;
}

struct BadLimits {
    const char *name;
    const char *text;  // nullptr: no file at all
    const char *message;
};

class FollowBadLimits : public testing::TestWithParam<BadLimits> {};

TEST_P(FollowBadLimits, StopTheToolBeforeItReadsAnything) {
    std::string dir = scratch_dir();
    std::string limits = dir + "/limits.toml";
    if (GetParam().text != nullptr) write_file(limits, GetParam().text);
    write_file(dir + "/run.log", PREAMBLE + samples(0, 3));
    ToolRun run = run_tool({"--follow", "--limits", limits, "--out", dir + "/out", dir + "/run.log"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("sensortest-log: " + limits + GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");                      // no table
    EXPECT_FALSE(file_exists(dir + "/out"));     // no output folder
    EXPECT_EQ(run.err.find("following"), std::string::npos);
}

const std::vector<BadLimits> BAD_LIMITS = {
    {"unknown_figure", "[pressure]\nnoise_max = 1\n", ":2: unknown figure 'noise_max' in [pressure]"},
    {"malformed", "[run]\nmissing_percent_max = = 1\n", ":2:"},
    {"empty", "[run]\n", ": no limits"},
    {"negative", "[pressure]\nstddev_max = -1\n", ":2: 'stddev_max' is -1"},
    {"missing_file", nullptr, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, FollowBadLimits, testing::ValuesIn(BAD_LIMITS),
                         [](const testing::TestParamInfo<BadLimits> &info) { return std::string(info.param.name); });

}  // namespace
