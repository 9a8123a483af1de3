// The report on logs of the real program over the simulated network, whose
// description says how big the noise and how slow the swing are, against
// figures worked out from that description and from the log's own lines;
// the built tool as a user runs it (exit codes, messages, files); and its
// page in a real browser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/log/log_fragments.h"
#include "tests/log/png_reader.h"
#include "tests/log/tool_runner.h"
#include "tests/support/child_process.h"
#include "tests/support/program_runner.h"
#include "tools/log/text/figure.h"
#include "tools/log/report/runs.h"

namespace {

using namespace sensorlog;
using logtest::read_file;
using logtest::run_tool;
using logtest::ToolRun;
using logtest::write_file;

// One pass with the one-shot report, one whole logging run of the sensor
// described, and the end at the next opening (the ports before the
// adapter's count as openings too). In virtual time without bus time, the
// one-shot report's waits take 325 ms and sample n is read at 325 ms +
// n minutes of the simulated clock, however busy the machine is.
std::string network(const std::string &sensor) {
    return "[sim]\ntime = \"virtual\"\nbus_time = false\nexit_after_openings = 4\n\n[[adapter]]\nport = 3\n\n"
           "[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\npressure = 101325\ntemperature = 215\n" +
           sensor;
}
constexpr double FIRST_SAMPLE_S = 0.325;

// The log of the real program on that network; runs of the same
// description are kept for the tests that share them.
const std::string &program_log(const std::string &sensor) {
    static std::map<std::string, std::string> logs;
    auto found = logs.find(sensor);
    if (found != logs.end()) return found->second;
    ProgramOptions options;
    options.config = network(sensor);
    ProgramRun run = run_program(options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return logs[sensor] = run.out;
}

const std::string WHITE_NOISE = "pressure_noise = 20\ntemperature_noise = 3\nseed = 11\n";
// A swing of 6 hPa over 16 days: it changes at most by 6 hPa * 2 pi / 384 h
// an hour, and a run of 33 hours sees a small part of its period.
const std::string SLOW_SWING = "pressure_swing = 600\nswing_period_s = 1382400\npressure_noise = 5\nseed = 5\n";
const std::string FAILING_CRC = "pressure_noise = 10\nseed = 3\n\n[adapter.device.faults]\ncrc_wrong = 0.5\n";

// Uniform whole-number noise of up to n either way has the variance
// n (n + 1) / 3; the sensor's units are pascals and tenths of a degree.
double uniform_sd(int n, double unit) { return std::sqrt(n * (n + 1) / 3.0) * unit; }

report::RunFigures only_run(const std::string &log) {
    report::ReportLog report = report::read_report_log(log);
    EXPECT_EQ(report.runs.size(), 1u);
    if (report.runs.empty()) return {};
    return report.runs[0].samples.figures(report.runs[0].finished);
}

const report::AllanPoint *allan_at(const report::QuantityFigures &q, int tau) {
    for (const report::AllanPoint &point : q.allan)
        if (point.tau_minutes == tau) return &point;
    return nullptr;
}

TEST(ReportOfTheProgram, WhiteNoiseGivesItsSizeAt1MinuteFallingAsOneOverRootTau) {
    report::RunFigures f = only_run(program_log(WHITE_NOISE));
    ASSERT_EQ(f.received, 2000);
    // Over 2000 samples the estimate at m minutes scatters by about
    // sqrt(m / 2000) of itself: the bounds are 4 of those.
    for (const auto &[q, sd] : {std::pair{&f.pressure, uniform_sd(20, 0.01)}, std::pair{&f.temperature, uniform_sd(3, 0.1)}}) {
        EXPECT_NEAR(*q->stddev, sd, 0.08 * sd);
        for (int tau : {1, 2, 4, 8, 16, 32, 64}) {
            const report::AllanPoint *point = allan_at(*q, tau);
            ASSERT_NE(point, nullptr) << tau;
            EXPECT_NEAR(point->deviation * std::sqrt(tau), sd, 4 * std::sqrt(tau / 2000.0) * sd) << tau;
            EXPECT_EQ(point->terms, 2000 - 2 * tau + 1);
        }
        EXPECT_EQ(q->allan.back().tau_minutes, 512);  // a third of 2000 minutes is 666
        EXPECT_LT(std::fabs(*q->drift_per_hour), 4.5 * *q->drift_error_per_hour);
    }
}

// The pressures of a log's logging lines by sample number, read here on
// their own.
std::map<int, double> pressures_of(const std::string &log) {
    std::map<int, double> pressures;
    for (const std::string &line : lines_of(log)) {
        std::size_t open = line.rfind("  (");
        std::size_t hpa = line.find(" hPa, ");
        if (open == std::string::npos || hpa == std::string::npos || line.back() != ')') continue;
        std::size_t start = line.rfind(' ', hpa - 1) + 1;
        pressures[std::stoi(line.substr(open + 3))] = std::stod(line.substr(start, hpa - start));
    }
    return pressures;
}

// The least-squares slope, in hPa an hour, of pressures by sample number
// (a minute apart), and its standard error.
std::pair<double, double> least_squares_per_hour(const std::map<int, double> &pressures) {
    double n = static_cast<double>(pressures.size());
    double mean_t = 0, mean_p = 0;
    for (const auto &[k, value] : pressures) {
        mean_t += k / 60.0 / n;
        mean_p += value / n;
    }
    double stt = 0, stp = 0, spp = 0;
    for (const auto &[k, value] : pressures) {
        stt += (k / 60.0 - mean_t) * (k / 60.0 - mean_t);
        stp += (k / 60.0 - mean_t) * (value - mean_p);
        spp += (value - mean_p) * (value - mean_p);
    }
    double slope = stp / stt;
    return {slope, std::sqrt((spp - slope * stp) / (n - 2) / stt)};
}

TEST(ReportOfTheProgram, ASlowSwingIsADriftAndAnAllanDeviationThatRisesWithTau) {
    const std::string &log = program_log(SLOW_SWING);
    report::RunFigures f = only_run(log);
    const report::QuantityFigures &p = f.pressure;
    std::map<int, double> pressures = pressures_of(log);
    ASSERT_EQ(pressures.size(), 2000u);
    // The drift is the textbook least-squares line through the log's own
    // values.
    auto [slope, error] = least_squares_per_hour(pressures);
    EXPECT_NEAR(*p.drift_per_hour, slope, 1e-9 * std::fabs(slope) + 1e-12);
    EXPECT_NEAR(*p.drift_error_per_hour, error, 1e-6 * error);
    double mean_p = 0;
    for (const auto &[n, value] : pressures) mean_p += value / 2000;
    EXPECT_NEAR(p.mean, mean_p, 1e-9);
    // The swing starts with the simulated clock: without its noise, sample n
    // would read 600 Pa sin(2 pi t / 16 days) at t = 325 ms + n minutes. The
    // drift is that line's, within the noise's share.
    std::map<int, double> swing;
    for (int n = 0; n < 2000; n++)
        swing[n] = std::lround(101325 + 600 * std::sin(2 * M_PI * (FIRST_SAMPLE_S + 60.0 * n) / 1382400)) / 100.0;
    EXPECT_NEAR(*p.drift_per_hour, least_squares_per_hour(swing).first, 3 * *p.drift_error_per_hour);
    // The input is fixed, and so are the figures: hPa an hour, and the Allan
    // deviation in hPa by tau in minutes. Short times see the noise, long
    // ones the swing: the deviation falls at first and rises once the
    // swing's share dominates, about as tau.
    EXPECT_NEAR(*p.drift_per_hour, 0.0938793272197, 1e-12);
    EXPECT_NEAR(*p.drift_error_per_hour, 8.49671445064e-05, 1e-15);
    const std::vector<std::pair<int, double>> allan = {
        {1, 0.0312432083665},  {2, 0.0224364121214},  {4, 0.0164816414768},  {8, 0.0140645971708},
        {16, 0.0192088167673}, {32, 0.0356798029293}, {64, 0.0707636708914}, {128, 0.141644385158},
        {256, 0.283487900554}, {512, 0.567497421944},
    };
    ASSERT_EQ(p.allan.size(), allan.size());
    for (const auto &[tau, deviation] : allan) {
        ASSERT_NE(allan_at(p, tau), nullptr) << tau;
        EXPECT_NEAR(allan_at(p, tau)->deviation, deviation, 1e-12) << tau;
    }
    // Temperature neither swings nor is noisy.
    EXPECT_EQ(*f.temperature.stddev, 0);
    EXPECT_EQ(allan_at(f.temperature, 1)->deviation, 0);
}

// What the log itself says of the logging run, read line by line.
struct LogFacts {
    std::set<int> numbers;
    int crc_errors_in_run = 0;
};

LogFacts facts_of(const std::string &log) {
    LogFacts facts;
    int rom_lines = 0;
    for (const std::string &line : lines_of(log)) {
        if (line == "82060504030201A2") rom_lines++;
        std::size_t open = line.rfind("  (");
        if (open != std::string::npos && line.back() == ')')
            facts.numbers.insert(std::stoi(line.substr(open + 3)));
        // The second pass's listing starts the run: CRC_ERROR lines before
        // it are the one-shot report's.
        if (line == "CRC_ERROR" && rom_lines >= 2) facts.crc_errors_in_run++;
    }
    return facts;
}

TEST(ReportOfTheProgram, SamplesLostToFailingChecksAreGapsAndBreakTheStretches) {
    const std::string &log = program_log(FAILING_CRC);
    LogFacts facts = facts_of(log);
    ASSERT_GT(facts.numbers.size(), 1800u);  // with half the answers spoilt, 1 sample in 32 is lost
    ASSERT_LT(facts.numbers.size(), 2000u);
    int last = *facts.numbers.rbegin();
    int missing = 0, longest = 0, run_of_missing = 0;
    std::vector<int> stretches;  // lengths of the unbroken stretches
    for (int n = 0; n <= last; n++) {
        if (facts.numbers.count(n) != 0) {
            if (n == 0 || facts.numbers.count(n - 1) == 0) stretches.push_back(0);
            stretches.back()++;
            run_of_missing = 0;
        } else {
            missing++;
            longest = std::max(longest, ++run_of_missing);
        }
    }

    report::RunFigures f = only_run(log);
    EXPECT_EQ(f.received, static_cast<int>(facts.numbers.size()));
    EXPECT_EQ(f.missing, missing);
    EXPECT_EQ(f.longest_gap_samples, longest);
    EXPECT_EQ(f.crc_errors, facts.crc_errors_in_run);
    EXPECT_GE(f.crc_errors, 5 * missing);  // every lost sample took five spoilt answers
    EXPECT_EQ(f.stretches, static_cast<int>(stretches.size()));
    for (int tau : {1, 2, 4, 8, 16}) {
        int64_t terms = 0;
        for (int length : stretches) terms += std::max(0, length - 2 * tau + 1);
        const report::AllanPoint *point = allan_at(f.pressure, tau);
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->terms, terms) << tau;
    }
    // The noise is white, gaps or not.
    EXPECT_NEAR(allan_at(f.pressure, 1)->deviation, uniform_sd(10, 0.01), 0.1 * uniform_sd(10, 0.01));

    ToolRun run = run_tool({"--report", [&log] {
                                std::string path = logtest::scratch_dir() + "/run.log";
                                write_file(path, log);
                                return path;
                            }()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(std::to_string(missing) + " missing"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("longest gap: " + std::to_string(longest) + " sample"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("CRC_ERROR lines " + std::to_string(facts.crc_errors_in_run)), std::string::npos);
    EXPECT_NE(run.out.find("from the unbroken stretches only"), std::string::npos);
}

std::string saved(const std::string &text, const std::string &name = "run.log") {
    std::string path = logtest::scratch_dir() + "/" + name;
    write_file(path, text);
    return path;
}

TEST(ReportTool, ExitsWith0WhenEveryLimitIsMetAnd4WhenOneIsNot) {
    std::string log = saved(program_log(WHITE_NOISE));
    double sd = uniform_sd(20, 0.01);
    std::string limits_met = "[run]\nmissing_max = 0\n[pressure]\nadev_1min_max = " + std::to_string(1.2 * sd) + "\n";
    ToolRun pass = run_tool({"--report", "--limits", saved(limits_met, "met.toml"), log});
    EXPECT_EQ(pass.exit_code, 0) << pass.out << pass.err;
    EXPECT_NE(pass.out.find("Verdict: PASS"), std::string::npos) << pass.out;

    std::string limits_failed = "[pressure]\nadev_1min_max = " + std::to_string(0.8 * sd) + "\n";
    ToolRun fail = run_tool({"--report", "--limits", saved(limits_failed, "failed.toml"), log});
    EXPECT_EQ(fail.exit_code, 4) << fail.out << fail.err;
    EXPECT_NE(fail.out.find("FAIL     pressure.adev_1min_max"), std::string::npos) << fail.out;
    EXPECT_NE(fail.out.find("Verdict: FAIL, 1 of 1 runs"), std::string::npos) << fail.out;

    ToolRun none = run_tool({"--report", log});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_NE(none.out.find("Verdict: none, no limits given"), std::string::npos);
}

TEST(ReportTool, AFollowersStampedCopyIsHeldToTheLongestTimeBetweenSamples) {
    // log.txt as a follower keeps it: the time each line came, a tab, the line.
    std::string log;
    for (const std::string &line : lines_of(program_log(WHITE_NOISE))) log += "\t" + line + "\n";
    std::size_t at = 0;
    for (int n = 0; n < 40; n++) {
        at = log.find("\tOversembling", at);
        char stamp[40];
        int minute = n < 20 ? n : n + 5;  // five minutes lost after sample 19
        std::snprintf(stamp, sizeof stamp, "2026-12-26T%02d:%02d:00.250Z", 10 + minute / 60, minute % 60);
        log.insert(at, stamp);
        at += std::strlen(stamp) + 1;
    }
    std::string path = saved(log);
    ToolRun fail = run_tool({"--report", "--limits", saved("[run]\nlongest_gap_minutes_max = 5.5\n", "l.toml"), path});
    EXPECT_EQ(fail.exit_code, 4) << fail.out << fail.err;
    EXPECT_NE(fail.out.find("longest time between two samples: 360.0 s"), std::string::npos) << fail.out;
    ToolRun pass = run_tool({"--report", "--limits", saved("[run]\nlongest_gap_minutes_max = 6\n", "l.toml"), path});
    EXPECT_EQ(pass.exit_code, 0) << pass.out << pass.err;
}

TEST(ReportTool, MistakesAreNamedAndExitWith2) {
    std::string log = saved(program_log(WHITE_NOISE));
    std::string dir = logtest::scratch_dir();
    write_file(dir + "/taken", "a file where the folder should be");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--report", "--bogus", log}, 2, "unknown option '--bogus'"},
        {{"--report", "--plot", "run.png", log}, 2, "--plot is not for --report"},
        {{"--report", log, "--limits"}, 2, "--limits needs a value"},
        {{"--report", log, "--out"}, 2, "--out needs a value"},
        {{"--report"}, 2, "no log named"},
        {{"--report", log, log}, 2, "unexpected argument"},
        {{"--report", "--limits", saved("[pressure]\nnoise_max = 1\n", "l.toml"), log}, 2,
         "l.toml:2: unknown figure 'noise_max' in [pressure]"},
        {{"--report", "--limits", saved("[pressure\n", "l.toml"), log}, 2, "l.toml:1: "},
        {{"--report", "--limits", saved("", "empty.toml"), log}, 2, "empty.toml: no limits"},
        {{"--report", "--limits", dir + "/none.toml", log}, 2, dir + "/none.toml: cannot be read"},
        {{"--report", dir + "/none.log"}, 2, dir + "/none.log: No such file"},
        {{"--report", "--out", dir + "/taken", log}, 2, "cannot use " + dir + "/taken as the output folder"},
        {{"--report", saved("ERROR com1\nERROR com2\n")}, 1, "holds no logging samples"},
    };
    for (const Case &c : cases) {
        ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// Headless Chromium on a page, as a user's browser shows it.
class Browser {
public:
    static bool available() { return access("/usr/bin/chromium", X_OK) == 0; }

    // The page's document after it was laid out.
    std::string dom(const std::string &page) { return run({"--dump-dom", "file://" + page}).out(); }

    // A screenshot of the page.
    logtest::Image screenshot(const std::string &page) {
        std::string png = profile_ + ".png";
        run({"--window-size=1300,1600", "--screenshot=" + png, "file://" + page});
        return logtest::decode_png(read_file(png));
    }

private:
    ChildProcess &run(const std::vector<std::string> &args) {
        Command command;
        command.words = {"/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + profile_};
        if (geteuid() == 0) command.words.push_back("--no-sandbox");  // the sandbox refuses to run as root
        command.words.insert(command.words.end(), args.begin(), args.end());
        command.out = Sink::pipe();
        command.err = Sink::nowhere();
        EXPECT_TRUE(browser_.start(command));
        browser_.read_until(ChildProcess::Clock::now() + std::chrono::seconds(120));
        EXPECT_EQ(browser_.wait(), 0);
        return browser_;
    }

    std::string profile_ = logtest::scratch_dir() + "/profile";
    ChildProcess browser_;
};

int pixels_of(const logtest::Image &image, const std::string &colour) {
    logtest::Rgb wanted = logtest::parse_colour(colour);
    int count = 0;
    for (const logtest::Rgb &pixel : image.pixels)
        count += std::abs(pixel.r - wanted.r) + std::abs(pixel.g - wanted.g) + std::abs(pixel.b - wanted.b) < 10 ? 1 : 0;
    return count;
}

TEST(ReportPage, ShowsTheVerdictsTheFiguresAndThePlotsOfEveryRun) {
    if (!Browser::available()) GTEST_SKIP() << "chromium is not installed";
    // Two runs: the white noise's, then the slow swing's after a pass.
    const std::string &white = program_log(WHITE_NOISE);
    const std::string &swing = program_log(SLOW_SWING);
    std::string two_runs = white + swing.substr(swing.find("ow found on com3", swing.find("md 2868")));
    std::string dir = logtest::scratch_dir() + "/report";
    double sd = uniform_sd(20, 0.01);
    std::string limits = saved("[run]\nmissing_max = 0\n[pressure]\nadev_1min_max = " + std::to_string(0.8 * sd) +
                                   "\n[temperature]\nrange = [20, 23]\n",
                               "limits.toml");
    ToolRun run = run_tool({"--report", "--limits", limits, "--out", dir, saved(two_runs)});
    ASSERT_EQ(run.exit_code, 4) << run.err;

    std::string json = read_file(dir + "/report.json");
    EXPECT_NE(json.find("\"verdict\": \"fail\""), std::string::npos);
    EXPECT_NE(json.find("\"name\": \"pressure.adev_1min_max\""), std::string::npos);
    EXPECT_NE(json.find("\"tau_minutes\": 512"), std::string::npos);

    std::string page = dir + "/report.html";
    std::string html = read_file(page);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"));  // the SVG namespace, nothing fetched
    EXPECT_EQ(html.find("https://"), std::string::npos);

    Browser browser;
    std::string dom = browser.dom(page);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 500);
    EXPECT_NE(dom.find("FAIL</span> 1 of 2 runs"), std::string::npos);
    EXPECT_NE(dom.find("<span class=\"pass\">PASS</span>"), std::string::npos);  // the second run's
    EXPECT_NE(dom.find("pressure.adev_1min_max"), std::string::npos);
    EXPECT_NE(dom.find("temperature.range"), std::string::npos);
    EXPECT_NE(dom.find("Allan deviation of pressure"), std::string::npos);
    EXPECT_NE(dom.find("pressure over time"), std::string::npos);
    report::RunFigures f = only_run(white);
    std::string adev = sensorlog::text::significant_text(f.pressure.allan[0].deviation, 4);
    EXPECT_NE(dom.find("<td>" + adev + "</td>"), std::string::npos) << adev;
    EXPECT_NE(dom.find("<td>1 min</td>"), std::string::npos);
    // Each run's sensor and port; a saved log has no times.
    const std::string record_cells = "<td class=\"text\">82060504030201A2</td><td class=\"text\">com3</td>"
                                     "<td class=\"text\">\u2013</td>";
    std::size_t first = dom.find(record_cells);
    ASSERT_NE(first, std::string::npos) << dom.substr(0, 2000);
    EXPECT_NE(dom.find(record_cells, first + 1), std::string::npos);  // the second run's

    // The plots are pictures: both runs' lines are drawn in their colours,
    // across the plots (a line across one is some 450 pixels long).
    logtest::Image shot = browser.screenshot(page);
    ASSERT_TRUE(shot.error.empty()) << shot.error;
    EXPECT_GT(pixels_of(shot, "#1f77b4"), 800);
    EXPECT_GT(pixels_of(shot, "#d62728"), 800);  // the second run
}

TEST(ReportPage, OfMoreRunsThanItDrawsWholeDrawsThemByStretchesAndTheTextAndJsonStayWhole) {
    // Twelve whole runs: more samples than the page draws one by one.
    std::string log = logtest::PREAMBLE;
    for (int run = 0; run < 12; run++) {
        for (int i = 0; i < reading::SAMPLES_PER_RUN; i++)
            log += logtest::sample_line(i % 2 ? "1051.00" : "1051.10", i == 999 ? "25.00" : "21.50", i,
                                        logtest::LOGGING_STATUS) + "\n";
        log += "ow found on com3\n82060504030201A2\n";
    }
    std::string dir = logtest::scratch_dir() + "/report";
    ToolRun run = run_tool({"--report", "--out", dir, saved(log)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("Report of "), std::string::npos);
    EXPECT_NE(run.out.find("Run 12: no limits given"), std::string::npos);
    EXPECT_NE(run.out.find("  temperature \u00b0C  21.50      25.00"), std::string::npos) << run.out.substr(0, 2000);
    std::string json = read_file(dir + "/report.json");
    EXPECT_NE(json.find("\"run\": 12"), std::string::npos) << json.substr(0, 500);
    std::string html = read_file(dir + "/report.html");
    // Each stretch of 4 keeps its two values of pressure, the spike's stretch one more.
    EXPECT_NE(html.find("drawn by stretches of 4 samples"), std::string::npos);
    EXPECT_EQ(html.rfind("</body></html>\n"), html.size() - 15);
}

}  // namespace
