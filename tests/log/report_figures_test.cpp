// A run's figures on series whose figures are known in advance: small cases
// worked out by hand, white noise of known size, a straight drift, values
// far from zero, gaps; and the retry lines and received times of a log
// handed to the run they belong to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/log/log_fragments.h"
#include "tools/log/report/allan.h"
#include "tools/log/text/figure.h"
#include "tools/log/report/report.h"
#include "tools/log/report/fields.h"
#include "tools/log/report/figures.h"
#include "tools/log/report/runs.h"

namespace {

using namespace sensorlog;
using logtest::LOGGING_STATUS;
using logtest::PREAMBLE;
using logtest::sample_line;

// A run of the given pressures at consecutive numbers from first; the
// temperature is the pressure / 100.
report::RunAccumulator run_of(const std::vector<double> &pressures, int first = 0) {
    report::RunAccumulator run;
    for (std::size_t i = 0; i < pressures.size(); i++) {
        report::ReportSample sample;
        sample.number = first + static_cast<int>(i);
        sample.pressure = pressures[i];
        sample.temperature = pressures[i] / 100;
        run.add_sample(sample);
    }
    return run;
}

const report::AllanPoint *allan_at(const report::QuantityFigures &q, int tau) {
    for (const report::AllanPoint &point : q.allan)
        if (point.tau_minutes == tau) return &point;
    return nullptr;
}

TEST(ReportFigures, SmallSeriesGiveTheFiguresWorkedOutByHand) {
    // 0 1 0 1 0 1: neighbouring samples differ by 1, so the variance at
    // 1 minute is 1/2 over 5 terms; pairs all average 0.5, so at 2 minutes
    // it is 0 over 3 terms; 6 samples allow averaging times up to 2.
    report::RunFigures f = run_of({0, 1, 0, 1, 0, 1}).figures(false);
    ASSERT_EQ(f.pressure.allan.size(), 2u);
    EXPECT_NEAR(f.pressure.allan[0].deviation, std::sqrt(0.5), 1e-12);
    EXPECT_EQ(f.pressure.allan[0].terms, 5);
    EXPECT_NEAR(f.pressure.allan[1].deviation, 0, 1e-12);
    EXPECT_EQ(f.pressure.allan[1].terms, 3);
    EXPECT_DOUBLE_EQ(f.pressure.mean, 0.5);
    EXPECT_NEAR(*f.pressure.stddev, std::sqrt(1.5 / 5), 1e-12);  // squared deviations 6 x 0.25, over n - 1
    EXPECT_EQ(f.pressure.lowest, 0);
    EXPECT_EQ(f.pressure.highest, 1);

    // 2 4 4 4 5 5 7 9: mean 5, squared deviations sum to 32.
    f = run_of({2, 4, 4, 4, 5, 5, 7, 9}).figures(false);
    EXPECT_DOUBLE_EQ(f.pressure.mean, 5);
    EXPECT_NEAR(*f.pressure.stddev, std::sqrt(32.0 / 7), 1e-12);
}

TEST(ReportFigures, AStraightDriftIsItsSlopePerHourAndItsAllanDeviationRisesAsTau) {
    // 0.5 hPa an hour: 0.5 / 60 a sample. A ramp's neighbouring m-sample
    // averages differ by m times the step, so ADEV(m) = m * step / sqrt(2).
    constexpr double PER_HOUR = 0.5;
    std::vector<double> values;
    for (int i = 0; i < 1200; i++) values.push_back(1000 + PER_HOUR * i / 60);
    report::RunFigures f = run_of(values).figures(false);
    EXPECT_NEAR(*f.pressure.drift_per_hour, PER_HOUR, 1e-9);
    EXPECT_NEAR(*f.pressure.drift_error_per_hour, 0, 1e-9);
    ASSERT_EQ(f.pressure.allan.back().tau_minutes, 256);  // up to 1200 / 3 = 400
    for (const report::AllanPoint &point : f.pressure.allan)
        EXPECT_NEAR(point.deviation, point.tau_minutes * PER_HOUR / 60 / std::sqrt(2.0), 1e-9) << point.tau_minutes;
}

TEST(ReportFigures, WhiteNoiseGivesItsStandardDeviationAt1MinuteFallingAsOneOverRootTau) {
    // Uniform noise of +-a has the standard deviation a / sqrt(3). Over 2000
    // samples the estimates scatter by about 1/sqrt(2000) = 2 % at 1 minute
    // and by about sqrt(m / 2000) at m minutes: the bounds are 4 of those.
    constexpr double A = 0.3;
    const double sigma = A / std::sqrt(3.0);
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> noise(-A, A);
    std::vector<double> values;
    for (int i = 0; i < 2000; i++) values.push_back(1013.25 + noise(random));
    report::RunFigures f = run_of(values).figures(true);
    EXPECT_NEAR(*f.pressure.stddev, sigma, 0.08 * sigma);
    for (int tau : {1, 2, 4, 8, 16, 32}) {
        const report::AllanPoint *point = allan_at(f.pressure, tau);
        ASSERT_NE(point, nullptr) << tau;
        EXPECT_NEAR(point->deviation * std::sqrt(tau), sigma, 4 * std::sqrt(tau / 2000.0) * sigma) << tau;
        EXPECT_EQ(point->terms, 2000 - 2 * tau + 1);
    }
    // No drift in noise: the slope stays within 4 standard errors of 0, and
    // that error is the textbook sigma / sqrt(sum of (t - mean t)^2).
    double spread_hours = std::sqrt((2000.0 * 2000.0 - 1) / 12 * 2000) / 60;
    EXPECT_NEAR(*f.pressure.drift_error_per_hour, sigma / spread_hours, 0.1 * sigma / spread_hours);
    EXPECT_LT(std::fabs(*f.pressure.drift_per_hour), 4 * *f.pressure.drift_error_per_hour);
}

TEST(ReportFigures, ValuesFarFromZeroLoseNothingToCancellation) {
    // Naive sums of squares of 1e9 + small deviations lose them entirely.
    report::RunFigures f = run_of({1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16}).figures(false);
    EXPECT_NEAR(f.pressure.mean, 1e9 + 10, 1e-6);
    EXPECT_NEAR(*f.pressure.stddev, std::sqrt(90.0 / 3), 1e-6);
    EXPECT_NEAR(f.pressure.allan[0].deviation, std::sqrt((9.0 + 36 + 9) / 3 / 2), 1e-6);
}

TEST(ReportFigures, GapsAreCountedAndBreakTheStretchesTheAllanDeviationRestsOn) {
    // Samples 3 to 9 and 15 to 99 of a finished run: 0-2, 10-14 and 100-1999 missing.
    report::RunAccumulator run;
    for (int i = 3; i < 100; i++) {
        if (i >= 10 && i < 15) continue;
        report::ReportSample sample;
        sample.number = i;
        sample.pressure = i % 2;  // alternating: ADEV(1) is sqrt(1/2) in every stretch
        run.add_sample(sample);
    }
    report::RunFigures finished = run.figures(true);
    EXPECT_EQ(finished.due, 2000);
    EXPECT_EQ(finished.received, 7 + 85);
    EXPECT_EQ(finished.missing, 2000 - 92);
    EXPECT_EQ(finished.longest_gap_samples, 1900);
    EXPECT_EQ(finished.longest_gap_from, 100);
    EXPECT_EQ(finished.stretches, 2);
    EXPECT_EQ(finished.longest_stretch, 85);
    // Terms at m minutes: each stretch of L gives L - 2m + 1 when L >= 2m;
    // averaging times go up to a third of the span, 3 to 99.
    for (int tau : {1, 2, 4, 8, 16, 32}) {
        const report::AllanPoint *point = allan_at(finished.pressure, tau);
        ASSERT_NE(point, nullptr) << tau;
        int expected = (85 - 2 * tau + 1) + (7 >= 2 * tau ? 7 - 2 * tau + 1 : 0);
        EXPECT_EQ(point->terms, expected) << tau;
    }
    EXPECT_EQ(allan_at(finished.pressure, 64), nullptr);
    EXPECT_NEAR(finished.pressure.allan[0].deviation, std::sqrt(0.5), 1e-12);

    // The same run while the log still runs: due up to the last sample.
    report::RunFigures running = run.figures(false);
    EXPECT_EQ(running.due, 100);
    EXPECT_EQ(running.missing, 8);
    EXPECT_EQ(running.longest_gap_samples, 5);
    EXPECT_EQ(running.longest_gap_from, 10);
    EXPECT_NEAR(running.missing_share, 0.08, 1e-12);
}

TEST(ReportFigures, StretchesTooShortForAnAveragingTimeGiveNoneOfIt) {
    // Every other sample: no two in a row, so no Allan deviation at all.
    std::vector<report::Stretch> stretches(50, report::Stretch{1.0});
    EXPECT_TRUE(report::allan_deviation(stretches, 30).empty());
    report::RunFigures single = run_of({5}).figures(false);
    EXPECT_FALSE(single.pressure.stddev);
    EXPECT_FALSE(single.pressure.drift_per_hour);
    EXPECT_TRUE(single.pressure.allan.empty());
    report::RunFigures none = report::RunAccumulator().figures(true);
    EXPECT_EQ(none.received, 0);
}

TEST(ReportFigures, SamplesOutOfOrderOrOutOfRangeAreRefused) {
    report::RunAccumulator run;
    report::ReportSample sample;
    sample.number = 5;
    EXPECT_TRUE(run.add_sample(sample));
    EXPECT_FALSE(run.add_sample(sample));
    sample.number = 4;
    EXPECT_FALSE(run.add_sample(sample));
    sample.number = 2000;
    EXPECT_FALSE(run.add_sample(sample));
    EXPECT_EQ(run.samples(), 1);
}

TEST(ReportRuns, RetryLinesBelongToTheRunTheyArePrintedDuring) {
    // CRC_ERROR lines: 2 during the one-shot report (no run's), 3 before
    // run 1's first sample, 1 between its samples, 2 after its last (its
    // last samples failed) and 1 while the next pass lists the network.
    std::string log = "ERROR com1\now found on com3\n82060504030201A2\nCRC_ERROR\nCRC_ERROR\n"
                      "1013.31 hPa, 21.58 \xC2\xB0" "C\nac1 408\n"
                      "ow found on com3\n82060504030201A2\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\n" +
                      sample_line("1051.00", "21.50", 0, LOGGING_STATUS) + "\nMeasurement in progress\nCRC_ERROR\n" +
                      sample_line("1051.10", "21.60", 1, "Measurement in Progress, ") + "\nCRC_ERROR\nCRC_ERROR\n" +
                      "ow found on com3\nCRC_ERROR\n82060504030201A2\n" +
                      sample_line("1051.00", "21.50", 0, LOGGING_STATUS) + "\n";
    report::ReportLog report = report::read_report_log(log);
    ASSERT_EQ(report.runs.size(), 2u);
    report::RunFigures first = report.runs[0].samples.figures(report.runs[0].finished);
    EXPECT_TRUE(report.runs[0].finished);
    EXPECT_EQ(first.crc_errors, 6);
    EXPECT_EQ(first.in_progress_lines, 1);
    EXPECT_EQ(first.in_progress_samples, 1);
    EXPECT_EQ(first.missing, 1998);
    report::RunFigures second = report.runs[1].samples.figures(report.runs[1].finished);
    EXPECT_FALSE(report.runs[1].finished);
    EXPECT_EQ(second.crc_errors, 0);
    EXPECT_FALSE(report.stamped);
    EXPECT_FALSE(first.longest_interval_s);
}

TEST(ReportRuns, AFollowersStampedCopyGivesTheTimesBetweenSamples) {
    // Lines read before following began have an empty stamp.
    std::string log = "\t" + PREAMBLE;
    for (std::size_t at = log.find('\n'); at + 1 < log.size(); at = log.find('\n', at + 1)) log.insert(at + 1, "\t");
    log += "\t" + sample_line("1051.00", "21.50", 0, LOGGING_STATUS) + "\n";
    log += "2026-12-26T10:41:22.123Z\t" + sample_line("1051.00", "21.50", 1, LOGGING_STATUS) + "\r\n";
    log += "2026-12-26T10:42:22.623Z\t" + sample_line("1051.00", "21.50", 2, LOGGING_STATUS) + "\r\n";
    log += "2026-12-26T10:47:23.123Z\t" + sample_line("1051.00", "21.50", 4, LOGGING_STATUS) + "\r\n";
    report::ReportLog report = report::read_report_log(log);
    EXPECT_TRUE(report.stamped);
    EXPECT_EQ(report.skipped_lines, 0);
    ASSERT_EQ(report.runs.size(), 1u);
    report::RunFigures f = report.runs[0].samples.figures(false);
    EXPECT_EQ(f.received, 4);
    ASSERT_TRUE(f.longest_interval_s);
    EXPECT_NEAR(*f.longest_interval_s, 300.5, 1e-6);
}

// A stamped log whose run 1 loses samples 2 to 6 (the program says so on
// standard error, in the log too) and whose run 2 ends while sample 1990 on
// are not read; unstamped, the same lines as a saved log.
std::string outage_log(bool stamped) {
    auto at = [stamped](const char *time, const std::string &line) {
        return (stamped ? std::string(time) + "\t" : std::string()) + line + "\n";
    };
    std::string log;
    for (const std::string &line : {std::string("ow found on com3"), std::string("5666554433221128"),
                                    std::string("82060504030201A2")})
        log += at("", line);
    log += at("2026-12-26T10:41:22.000Z", sample_line("1051.00", "21.50", 0, LOGGING_STATUS));
    log += at("2026-12-26T10:42:22.000Z", sample_line("1051.01", "21.50", 1, LOGGING_STATUS));
    log += at("2026-12-26T10:43:22.000Z", logtest::not_read_line(2));
    log += at("2026-12-26T10:48:22.000Z", logtest::read_again_line(7, 5));
    log += at("2026-12-26T10:48:22.250Z", sample_line("1051.02", "21.50", 7, LOGGING_STATUS));
    log += at("2026-12-26T10:49:22.000Z", "CRC_ERROR");
    log += at("2026-12-26T10:49:22.500Z", sample_line("1051.03", "21.50", 8, LOGGING_STATUS));
    log += at("2026-12-26T10:50:00.000Z", "ow found on com3");
    log += at("2026-12-26T10:50:00.000Z", "82060504030201A2");
    log += at("2026-12-26T10:50:01.000Z", sample_line("1051.00", "21.50", 1989, LOGGING_STATUS));
    log += at("2026-12-26T10:51:01.000Z", logtest::not_read_line(1990, "Access Failed: Device not found"));
    log += at("2026-12-26T10:52:00.000Z", "ERROR com3");
    return log;
}

TEST(ReportRuns, TheProgramsOutageLinesAreTheRunsOutagesWithTheTimesOfTheLines) {
    report::ReportLog report = report::read_report_log(outage_log(true));
    ASSERT_EQ(report.runs.size(), 2u);
    const reading::RunRecord &first = report.runs[0].record;
    EXPECT_EQ(first.sensor, "82060504030201A2");
    EXPECT_EQ(first.port, "com3");
    EXPECT_EQ(reading::iso_seconds(first.started_s), "2026-12-26T10:41:22.000Z");
    EXPECT_EQ(reading::iso_seconds(first.ended_s), "2026-12-26T10:49:22.500Z");
    ASSERT_EQ(first.outages.size(), 1u);
    const reading::Outage &outage = first.outages[0];
    EXPECT_EQ(outage.from_sample, 2);
    EXPECT_EQ(reading::iso_seconds(outage.lost_s), "2026-12-26T10:43:22.000Z");
    EXPECT_EQ(outage.back_sample, 7);
    EXPECT_EQ(reading::iso_seconds(outage.back_s), "2026-12-26T10:48:22.000Z");
    EXPECT_EQ(outage.samples_lost, 5);
    EXPECT_EQ(outage.reason, logtest::NOT_SELECTED);
    // The second run ended with its last samples not read: all of them to 1999 were lost.
    const reading::RunRecord &second = report.runs[1].record;
    EXPECT_EQ(reading::iso_seconds(second.ended_s), "2026-12-26T10:51:01.000Z");
    ASSERT_EQ(second.outages.size(), 1u);
    EXPECT_EQ(second.outages[0].samples_lost, 10);
    EXPECT_FALSE(second.outages[0].back_sample);
    // The outage lines are no lines the report passed over, and no pass lines.
    EXPECT_EQ(report.skipped_lines, 0);
    EXPECT_EQ(report.runs[0].samples.figures(true).crc_errors, 1);

    report::LogReport made = report::make_report(report, nullptr, "log.txt");
    std::string json = report::report_json(made);
    EXPECT_NE(json.find("\"run\": 1,\n\"sensor\": \"82060504030201A2\",\n\"port\": \"com3\",\n"
                        "\"started\": \"2026-12-26T10:41:22.000Z\",\n\"ended\": \"2026-12-26T10:49:22.500Z\","),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"outages\": [{\n\"from_sample\": 2,\n\"lost\": \"2026-12-26T10:43:22.000Z\",\n"
                        "\"back_sample\": 7,\n\"back\": \"2026-12-26T10:48:22.000Z\",\n\"samples_lost\": 5,\n"
                        "\"reason\": \"Access Failed: Could not select device\"}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"back_sample\": null,\n\"back\": null,\n\"samples_lost\": 10,"), std::string::npos);
    std::string text = report::report_text(made);
    EXPECT_NE(text.find("\nRun 1: no limits given\n"
                        "  sensor 82060504030201A2 on com3; started 2026-12-26T10:41:22.000Z, ended "
                        "2026-12-26T10:49:22.500Z\n"
                        "  outage 1: from sample 2, 5 not read, lost 2026-12-26T10:43:22.000Z, back at sample 7 "
                        "2026-12-26T10:48:22.000Z: Access Failed: Could not select device\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  outage 1: from sample 1990, 10 not read, lost 2026-12-26T10:51:01.000Z, not back when the "
                        "run ended: Access Failed: Device not found\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nSensor 82060504030201A2 on com3: runs 1, 2, no limits given\nVerdict: "), std::string::npos);
}

TEST(ReportRuns, ASavedLogGivesTheOutagesWithoutTimes) {
    report::ReportLog report = report::read_report_log(outage_log(false));
    ASSERT_EQ(report.runs.size(), 2u);
    const reading::RunRecord &first = report.runs[0].record;
    EXPECT_FALSE(first.started_s);
    ASSERT_EQ(first.outages.size(), 1u);
    EXPECT_FALSE(first.outages[0].lost_s);
    EXPECT_EQ(first.outages[0].samples_lost, 5);
    report::LogReport made = report::make_report(report, nullptr, "run.log");
    std::string json = report::report_json(made);
    EXPECT_NE(json.find("\"started\": null,\n\"ended\": null,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lost\": null,"), std::string::npos);
    EXPECT_NE(report::report_text(made).find("; started and ended at times not known (no received times)\n"
                                     "  outage 1: from sample 2, 5 not read, back at sample 7: Access Failed"),
              std::string::npos)
        << report::report_text(made);
}

TEST(ReportRuns, UtcTimesAreReadAsTheCalendarHasThem) {
    struct Case {
        const char *text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"1970-01-01T00:00:01.5Z", 1.5},
        {"2000-03-01T00:00:00.000Z", 951868800.0},  // after a leap day of a year divisible by 400
        {"2026-12-26T10:41:22.123Z", 1798281682.123},
        {"2026-12-26 10:41:22Z", std::nullopt},
        {"2026-13-26T10:41:22Z", std::nullopt},
        {"2026-12-26T10:41:22", std::nullopt},
        {"2026-12-26T10:41:22.Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        std::optional<double> seconds = report::parse_utc_time(c.text);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
        if (seconds) EXPECT_NEAR(*seconds, *c.seconds, 1e-6) << c.text;
    }
}

}  // namespace

namespace {

// Text, JSON and page of a log, with no limits.
std::string all_outputs(const std::string &log) {
    sensorlog::report::LogReport report = sensorlog::report::make_report(sensorlog::report::read_report_log(log), nullptr, "run.log");
    return sensorlog::report::report_text(report) + sensorlog::report::report_json(report) + sensorlog::report::report_html(report);
}

TEST(ReportWriters, RunsWithoutSpreadOrWithOneSampleAreWrittenWithoutNonNumbers) {
    std::string constant = PREAMBLE, single = PREAMBLE;
    for (int i = 0; i < 30; i++) constant += sample_line("1051.00", "21.50", i, LOGGING_STATUS) + "\n";
    single += sample_line("1051.00", "21.50", 7, LOGGING_STATUS) + "\n";
    for (const std::string &log : {constant, single}) {
        std::string out = all_outputs(log);
        for (const char *bad : {"nan", "inf", "NaN"}) EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
    }
    // A drift too small for four digits after the point is still written in fixed form.
    std::string creeping = PREAMBLE;
    for (int i = 0; i < 2; i++) creeping += sample_line(i == 0 ? "1051.00" : "1051.01", "21.50", i * 1000, LOGGING_STATUS) + "\n";
    std::string text = sensorlog::report::report_text(
        sensorlog::report::make_report(sensorlog::report::read_report_log(creeping), nullptr, "run.log"));
    EXPECT_NE(text.find(" +0.0006000\n"), std::string::npos) << text;  // 0.01 hPa over 1000 minutes, an hour's share
    EXPECT_EQ(text.find("e-0"), std::string::npos) << text;
    EXPECT_NE(all_outputs(constant).find("The Allan deviation of pressure is 0 at every averaging time"),
              std::string::npos);
    std::string json = all_outputs(single);
    EXPECT_NE(json.find("\"stddev\": null"), std::string::npos);
    EXPECT_NE(json.find("No run of pressure has an unbroken stretch of 2 samples"), std::string::npos);
}

TEST(ReportWriters, AxisLabelsOfValuesThatBarelyMoveDoNotRepeat) {
    std::string log = PREAMBLE;
    for (int i = 0; i < 60; i++)
        log += sample_line(i % 7 == 0 ? "1051.01" : "1051.00", "21.50", i, LOGGING_STATUS) + "\n";
    sensorlog::report::LogReport report = sensorlog::report::make_report(sensorlog::report::read_report_log(log), nullptr, "run.log");
    std::string page = sensorlog::report::report_html(report);
    // The y axis labels, in the order the plots draw them.
    std::vector<std::string> labels;
    const std::string mark = "text-anchor=\"end\">";
    for (std::size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
        std::size_t from = at + mark.size();
        labels.push_back(page.substr(from, page.find('<', from) - from));
    }
    ASSERT_GE(labels.size(), 6u) << page;
    for (std::size_t i = 1; i < labels.size(); i++) EXPECT_NE(labels[i], labels[i - 1]) << i;
}

// A whole run of 2000 samples swinging slowly, with a spike of pressure at
// 1234 and of temperature at 1500, and samples 700 to 709 missing.
std::vector<report::ReportSample> swinging_run() {
    std::vector<report::ReportSample> samples;
    for (int i = 0; i < reading::SAMPLES_PER_RUN; i++) {
        if (i >= 700 && i < 710) continue;
        report::ReportSample sample;
        sample.number = i;
        sample.pressure = 1051 + std::sin(i / 300.0) + (i == 1234 ? 5 : 0);
        sample.temperature = 21 + std::cos(i / 200.0) - (i == 1500 ? 3 : 0);
        samples.push_back(sample);
    }
    return samples;
}

bool same_points(const std::vector<report::PlotPoint> &a, const std::vector<report::PlotPoint> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (a[i].number != b[i].number || a[i].pressure != b[i].pressure || a[i].temperature != b[i].temperature ||
            a[i].after_gap != b[i].after_gap)
            return false;
    return true;
}

TEST(ReportPlots, ARunDrawnByStretchesKeepsItsSpikesItsGapAndItsExtremes) {
    std::vector<report::ReportSample> samples = swinging_run();
    std::vector<report::PlotPoint> every = report::plot_points(samples);
    ASSERT_EQ(every.size(), samples.size());
    EXPECT_EQ(std::count_if(every.begin(), every.end(), [](const report::PlotPoint &p) { return p.after_gap; }), 1);

    for (int stretch : {2, 16, 128, 2048}) {
        std::vector<report::PlotPoint> points = every;
        report::coarsen(points, stretch);
        // At most the lowest and highest of each quantity in each stretch.
        std::size_t stretches = (reading::SAMPLES_PER_RUN + stretch - 1) / stretch;
        EXPECT_LE(points.size(), std::min<std::size_t>(every.size(), 4 * stretches)) << stretch;
        auto has = [&points](int number) {
            return std::any_of(points.begin(), points.end(), [number](const report::PlotPoint &p) { return p.number == number; });
        };
        EXPECT_TRUE(has(1234)) << stretch;
        EXPECT_TRUE(has(1500)) << stretch;
        // The gap stays, on the first point after it.
        int gaps = 0;
        for (std::size_t i = 0; i < points.size(); i++) {
            if (!points[i].after_gap) continue;
            gaps++;
            EXPECT_GE(points[i].number, 710) << stretch;
            EXPECT_LT(points[i - 1].number, 700) << stretch;
        }
        EXPECT_EQ(gaps, 1) << stretch;
        // Twice as long a stretch drawn from these points is the same as drawn from every sample.
        std::vector<report::PlotPoint> twice = points, at_once = every;
        report::coarsen(twice, 2 * stretch);
        report::coarsen(at_once, 2 * stretch);
        EXPECT_TRUE(same_points(twice, at_once)) << stretch;
    }
}

TEST(ReportPlots, APageOfManyRunsDrawsAtMostItsShareOfPointsAndOfFewRunsEverySample) {
    report::ReportRun run;
    run.finished = true;
    for (const report::ReportSample &sample : swinging_run()) run.samples.add_sample(sample);
    report::LogReport report;
    std::size_t whole_runs = report::PLOTTED_POINTS / swinging_run().size();
    for (std::size_t i = 0; i < whole_runs; i++) report::add_run(report, report::report_run(run, nullptr));
    EXPECT_EQ(report.plot_stretch, 1);
    EXPECT_EQ(report.runs.back().points.size(), swinging_run().size());
    EXPECT_EQ(report::report_html(report).find("drawn by stretches"), std::string::npos);

    for (int i = 0; i < 500; i++) report::add_run(report, report::report_run(run, nullptr));
    std::size_t plotted = 0;
    for (const report::RunReport &each : report.runs) plotted += each.points.size();
    EXPECT_LE(plotted, report::PLOTTED_POINTS);
    EXPECT_GT(report.plot_stretch, 1);
    // Every run drawn alike, the first as the last.
    EXPECT_TRUE(same_points(report.runs.front().points, report.runs.back().points));
    std::string page = report::report_html(report);
    EXPECT_NE(page.find("drawn by stretches of " + std::to_string(report.plot_stretch) + " samples"), std::string::npos);
    EXPECT_LT(page.size(), 2'500'000u);
    // The page a part at a time is the page.
    std::string parts;
    report::write_report_html(report, [&parts](const std::string &part) { parts += part; });
    EXPECT_EQ(parts, page);
}

TEST(ReportWriters, AMeasuredValueIsRoundedToThePlaceOfItsError) {
    struct Case {
        double value;
        std::optional<double> error;
        const char *text;
    };
    const Case cases[] = {
        {-5.347e-14, 6.9, "+0.0 +- 6.9"},     // a least-squares slope of a level line
        {0.012345, 0.00687, "+0.0123 +- 0.0069"},
        {-1.26, 0.04, "-1.260 +- 0.040"},
        {1234.5, 630, "+1230 +- 630"},         // to tens: the error's second digit
        {-0.004, 0.099, "-0.004 +- 0.099"},
        {-0.0004, 0.099, "+0.000 +- 0.099"},   // rounded to nothing: no minus sign
        {-0.0375, std::nullopt, "-0.03750"},   // no error: four significant digits
        {-6.77311e-05, std::nullopt, "-0.00006773"},  // never in exponent form
        {2.5, 0.0, "+2.500"},
    };
    for (const Case &c : cases) EXPECT_EQ(sensorlog::text::measured_text(c.value, c.error, " +- "), c.text) << c.value;
}

}  // namespace

namespace {

TEST(ReportFields, AFollowersEventGetsEveryFigureByAStableName) {
    report::RunAccumulator run = run_of({0, 1, 0, 1, 0, 1});
    report::ReportSample late;
    late.number = 9;
    late.pressure = 1;
    late.temperature = 0.01;
    run.add_sample(late);
    run.add_line(reading::RetryLine::CrcError);
    std::vector<sensorlog::report::FigureField> fields = sensorlog::report::figure_fields(run.figures(false));
    auto value = [&fields](const std::string &name) {
        for (const auto &[field, text] : fields)
            if (field == name) return text;
        return std::string("(none)");
    };
    EXPECT_EQ(fields.front().first, "missing_percent");
    EXPECT_EQ(value("missing_percent"), "30.00");  // 6, 7 and 8 of the 10 due
    EXPECT_EQ(value("longest_gap_samples"), "3");
    EXPECT_EQ(value("longest_gap_minutes"), "(none)");  // no received times
    EXPECT_EQ(value("stretches"), "2");
    EXPECT_EQ(value("crc_errors"), "1");
    EXPECT_EQ(value("pressure_adev_1min"), "0.707107");
    EXPECT_EQ(value("pressure_adev_1min_terms"), "5");
    EXPECT_EQ(value("pressure_adev_2min_terms"), "3");
    EXPECT_EQ(value("temperature_adev_1min"), "0.00707107");
    EXPECT_EQ(value("pressure_adev_4min"), "(none)");  // a third of 10 minutes is less
}

}  // namespace
