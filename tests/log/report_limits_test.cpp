// Limits from TOML: a pass and a fail for each kind of limit, a figure the
// run cannot give, and files with mistakes, each named with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tools/log/report/limits.h"

namespace {

using namespace sensorlog;

// A run with round figures to hold limits against.
report::RunFigures figures() {
    report::RunFigures f;
    f.finished = true;
    // The counts agree with each other: 1990 received and 10 missing make the 2000 due, and 10 /
    // 2000 is the share 0.005. Change one and the others must follow, along with the limits in the
    // tests that sit exactly on these figures.
    f.due = 2000;
    f.received = 1990;
    f.missing = 10;
    // A fraction, while the limit is written in percent: 0.005 is held against missing_percent_max
    // as 0.5.
    f.missing_share = 0.005;
    f.longest_gap_samples = 4;
    f.longest_gap_from = 100;
    // Seconds here, minutes in the limit: 300 s is exactly the 5.0 of longest_gap_minutes_max.
    f.longest_interval_s = 300;
    f.crc_errors = 12;
    f.in_progress_lines = 2;
    f.pressure.lowest = 1049.5;
    f.pressure.highest = 1052.5;
    f.pressure.mean = 1051;
    f.pressure.stddev = 0.5;
    // Negative on purpose, so that the drift cases show the limit being held against the size,
    // 0.03, and not the signed value.
    f.pressure.drift_per_hour = -0.03;
    // The first number of an entry is the minutes that adev_1min_max and adev_4min_max look up,
    // the second the deviation they are held against. There is no entry for 8, which is what makes
    // adev_8min_max come out Unknown.
    f.pressure.allan = {{1, 0.04, 1980}, {2, 0.03, 1970}, {4, 0.025, 1950}};
    f.temperature.lowest = 20.5;
    f.temperature.highest = 22.5;
    f.temperature.mean = 21.5;
    f.temperature.stddev = 0.2;
    f.temperature.drift_per_hour = 0.01;
    f.temperature.allan = {{1, 0.1, 1980}};
    return f;
}

// One limit as TOML text, and the outcome it must have against figures().
struct Case {
    const char *limits;
    report::Outcome outcome;
};

// Most pairs put the limit first exactly on the figure and then just past it, which pins that a
// limit includes its own value: 1990 received passes samples_min = 1990 and fails 1991. A
// comparison made strict by mistake would break the passing half.
TEST(ReportLimits, EachKindOfLimitPassesAndFails) {
    const Case cases[] = {
        {"[run]\nsamples_min = 1990", report::Outcome::Pass},
        {"[run]\nsamples_min = 1991", report::Outcome::Fail},
        {"[run]\nmissing_max = 10", report::Outcome::Pass},
        {"[run]\nmissing_max = 9", report::Outcome::Fail},
        {"[run]\nmissing_percent_max = 0.5", report::Outcome::Pass},
        {"[run]\nmissing_percent_max = 0.4", report::Outcome::Fail},
        {"[run]\nlongest_gap_samples_max = 4", report::Outcome::Pass},
        {"[run]\nlongest_gap_samples_max = 3", report::Outcome::Fail},
        {"[run]\nlongest_gap_minutes_max = 5.0", report::Outcome::Pass},
        {"[run]\nlongest_gap_minutes_max = 4.9", report::Outcome::Fail},
        {"[run]\ncrc_errors_max = 12", report::Outcome::Pass},
        {"[run]\ncrc_errors_max = 11", report::Outcome::Fail},
        {"[run]\nin_progress_max = 2", report::Outcome::Pass},
        {"[run]\nin_progress_max = 1", report::Outcome::Fail},
        {"[pressure]\nrange = [1049.5, 1052.5]", report::Outcome::Pass},
        {"[pressure]\nrange = [1049.6, 1060]", report::Outcome::Fail},  // the lowest sample is below
        {"[pressure]\nrange = [1040, 1052.4]", report::Outcome::Fail},  // the highest is above
        {"[pressure]\nmean_range = [1050, 1052]", report::Outcome::Pass},
        {"[pressure]\nmean_range = [1051.5, 1052]", report::Outcome::Fail},
        {"[pressure]\nstddev_max = 0.5", report::Outcome::Pass},
        {"[pressure]\nstddev_max = 0.49", report::Outcome::Fail},
        {"[pressure]\ndrift_per_hour_max = 0.03", report::Outcome::Pass},  // a falling drift counts by its size
        {"[pressure]\ndrift_per_hour_max = 0.029", report::Outcome::Fail},
        {"[pressure]\nadev_1min_max = 0.04", report::Outcome::Pass},
        {"[pressure]\nadev_1min_max = 0.039", report::Outcome::Fail},
        {"[pressure]\nadev_4min_max = 0.025", report::Outcome::Pass},
        {"[pressure]\nadev_4min_max = 0.02", report::Outcome::Fail},
        {"[pressure]\nadev_8min_max = 1", report::Outcome::Unknown},  // the run is too broken for 8 minutes
        {"[temperature]\nrange = [20, 23]", report::Outcome::Pass},
        {"[temperature]\nrange = [21, 23]", report::Outcome::Fail},
        {"[temperature]\nadev_1min_max = 0.1", report::Outcome::Pass},
        {"[temperature]\nadev_1min_max = 0.09", report::Outcome::Fail},
    };
    for (const Case &c : cases) {
        auto read = report::parse_limits(c.limits, "limits.toml");
        // Stops the test here on a failed parse, because the dereference below needs a result that
        // holds limits.
        ASSERT_TRUE(read) << c.limits << ": " << read.reason();
        const report::Limits &limits = *read;
        std::vector<report::Verdict> verdicts = report::check_limits(limits, figures());
        // Only figures that the text limits get a verdict, so one limit gives one verdict. The
        // check also guards the index below.
        ASSERT_EQ(verdicts.size(), 1u) << c.limits;
        // Comparing names makes a failure print words, and the std::string on one side makes it a
        // comparison of text and not of pointers.
        EXPECT_EQ(report::outcome_name(verdicts[0].outcome), std::string(report::outcome_name(c.outcome))) << c.limits;
        // Unknown must count against the run just as Fail does: the adev_8min_max case expects
        // all_pass to be false.
        EXPECT_EQ(report::all_pass(verdicts), c.outcome == report::Outcome::Pass) << c.limits;
    }
}

TEST(ReportLimits, AGapInTimeIsNotKnownWithoutReceivedTimes) {
    auto read = report::parse_limits("[run]\nlongest_gap_minutes_max = 5", "l.toml");
    ASSERT_TRUE(read);
    const report::Limits &limits = *read;
    report::RunFigures f = figures();
    // Empties the interval but leaves longest_gap_samples at 4, so the verdict must not be worked
    // out from the gap in samples instead.
    f.longest_interval_s.reset();
    std::vector<report::Verdict> verdicts = report::check_limits(limits, f);
    EXPECT_EQ(verdicts[0].outcome, report::Outcome::Unknown);
    EXPECT_EQ(report::verdict_figure_text(verdicts[0]), "not known");
    EXPECT_FALSE(report::all_pass(verdicts));
}

TEST(ReportLimits, VerdictsComeInTheOrderOfTheFileAndShowTheFigureBesideTheLimit) {
    // Neither the tables nor the two pressure keys are in alphabetical order, so verdicts sorted
    // by name would fail here.
    auto read = report::parse_limits("[temperature]\nrange = [20, 23]\n[pressure]\nstddev_max = 0.25\n"
                             "drift_per_hour_max = 0.1\n[run]\nmissing_percent_max = 1\n",
                             "l.toml");
    ASSERT_TRUE(read);
    const report::Limits &limits = *read;
    std::vector<report::Verdict> verdicts = report::check_limits(limits, figures());
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_EQ(verdicts[0].limit->name, "temperature.range");
    EXPECT_EQ(verdicts[0].limit->line, 2);
    // The degree sign is the two UTF-8 bytes C2 B0. The literal is split before the C because C is
    // a hex digit and would otherwise be read as part of the \xB0 escape.
    EXPECT_EQ(report::verdict_figure_text(verdicts[0]), "20.50 to 22.50 \xC2\xB0" "C");  // as the values are printed
    // The limit keeps the short form it has in the file, 20 and not 20.00, while the figure beside
    // it gets two decimals.
    EXPECT_EQ(report::limit_text(*verdicts[0].limit), "within 20 to 23 \xC2\xB0" "C");
    EXPECT_EQ(verdicts[1].limit->name, "pressure.stddev_max");
    EXPECT_EQ(report::verdict_figure_text(verdicts[1]), "0.5000 hPa");  // four significant digits
    EXPECT_EQ(report::limit_text(*verdicts[1].limit), "<= 0.25 hPa");
    EXPECT_EQ(verdicts[1].outcome, report::Outcome::Fail);
    // The word "size" tells the reader that a drift of either sign is held to the limit.
    EXPECT_EQ(report::limit_text(*verdicts[2].limit), "size <= 0.1 hPa/h");
    EXPECT_EQ(report::verdict_figure_text(verdicts[3]), "0.50 %");  // as the report writes a share
}

TEST(ReportLimits, MistakesAreNamedWithTheirLine) {
    struct Mistake {
        const char *text;
        // Starts with the line number, or with a space where the mistake belongs to no one line,
        // as in a file without limits. A bare "3: " or "1: " pins the line and leaves the rest of
        // the wording open.
        const char *message;  // what the error holds after "limits.toml:"
    };
    const Mistake mistakes[] = {
        {"[pressure]\nrange = [1, 2]\nadev_3min_max = 0.1\n", "3: unknown figure 'adev_3min_max' in [pressure]"},
        {"[run]\n\nnoise_max = 1\n", "3: unknown figure 'noise_max' in [run]"},
        {"[humidity]\nrange = [0, 1]\n", "1: unknown table [humidity]"},
        {"missing_max = 3\n", "1: unknown figure 'missing_max'"},
        {"[run]\nmissing_max = \"few\"\n", "2: 'missing_max' must be a number"},
        {"[pressure]\nrange = [1060, 1040]\n", "2: 'range' must give the lowest allowed first"},
        {"[pressure]\nrange = 1040\n", "2: 'range' must be two numbers"},
        {"[pressure]\ndrift_per_hour_max = -1\n", "2: 'drift_per_hour_max' is -1, but a size is never below 0"},
        {"[run]\nmissing_max = 3\nmissing_max = 4\n", "3: "},
        // Limits no run could meet: below the least the figure can be, above the most.
        {"[pressure]\nstddev_max = -1\n", "2: 'stddev_max' is -1, but this figure is never below 0"},
        {"[temperature]\nadev_4min_max = -0.01\n", "2: 'adev_4min_max' is -0.01, but this figure is never below 0"},
        {"[run]\nmissing_percent_max = -0.5\n", "2: 'missing_percent_max' is -0.5, but this figure is never below 0"},
        {"[run]\ncrc_errors_max = -1\n", "2: 'crc_errors_max' is -1, but this figure is never below 0"},
        {"[run]\nsamples_min = 2001\n", "2: 'samples_min' is 2001, but this figure is never above 2000"},
        {"[temperature]\nmean_range = [22, 21.5]\n", "2: 'mean_range' must give the lowest allowed first"},
        // No limit at all would pass every run.
        {"", " no limits in it"},
        {"# limits to come\n[run]\n[pressure]\n", " no limits in it"},
        {"[run\nmissing_max = 3\n", "1: "},
    };
    for (const Mistake &m : mistakes) {
        auto read = report::parse_limits(m.text, "limits.toml");
        ASSERT_FALSE(read) << m.text << ": a mistake gives no limits";
        // rfind with position 0 can match only at the start, so this is a prefix test: it gives 0
        // on a match and npos otherwise.
        EXPECT_EQ(read.reason().rfind(std::string("limits.toml:") + m.message, 0), 0u) << m.text << " gave: " << read.reason();
    }
}

TEST(ReportLimits, AFigureIsWrittenWithTheDecimalsItsLimitOrItsErrorNeeds) {
    // Each case carries its own figures, since some need a value that figures() does not have.
    struct Written {
        const char *limits;
        report::RunFigures figures;
        const char *text;
    };
    report::RunFigures near_limit = figures();
    // With two decimals this would read 1.00 % beside a limit of 1 and look like a pass.
    near_limit.missing_share = 0.0100004;  // 1.00004 %: more than 1 %, and it must read so
    report::RunFigures tiny = figures();
    // Four significant digits of this value reach the eighth decimal, 0.00006773, where a default
    // stream format would switch to an exponent.
    tiny.pressure.allan = {{1, 6.77311e-05, 1980}};
    report::RunFigures drift = figures();
    drift.pressure.drift_per_hour = -0.0027866;
    // Two digits of the error, 0.0041, end at the fourth decimal, so the drift -0.0027866 is
    // written -0.0028.
    drift.pressure.drift_error_per_hour = 0.0041;
    const Written cases[] = {
        {"[run]\nmissing_percent_max = 1", figures(), "0.50 %"},            // a share as the samples line has it
        {"[run]\nmissing_percent_max = 1", near_limit, "1.00004 %"},        // as many decimals as tell it apart
        {"[run]\nmissing_percent_max = 0.125", figures(), "0.500 %"},       // at least the limit's
        {"[pressure]\nadev_1min_max = 0.001", tiny, "0.00006773 hPa"},      // four digits, never an exponent
        {"[pressure]\ndrift_per_hour_max = 0.2", drift, "-0.0028 hPa/h"},   // to the place of its standard error
        {"[run]\ncrc_errors_max = 2000", figures(), "12"},                  // a count is a whole number
        {"[pressure]\nrange = [1040, 1060]", figures(), "1049.50 to 1052.50 hPa"},
    };
    for (const Written &c : cases) {
        auto read = report::parse_limits(c.limits, "l.toml");
        ASSERT_TRUE(read) << read.reason();
        const report::Limits &limits = *read;
        // Only the text is compared, whatever the outcome. Taking the first verdict relies on each
        // case holding exactly one limit.
        EXPECT_EQ(report::verdict_figure_text(report::check_limits(limits, c.figures)[0]), c.text) << c.limits;
    }
}

TEST(ReportLimits, AFileThatCannotBeReadIsNamed) {
    // Nothing here creates none.toml, and the test needs it to be absent from the scratch
    // directory.
    std::string path = logtest::scratch_dir() + "/none.toml";
    auto read = report::load_limits(path);
    ASSERT_FALSE(read);
    // No line number follows the path, unlike a mistake inside a file, because nothing was read.
    EXPECT_EQ(read.reason(), path + ": cannot be read");
}

}  // namespace

namespace {

TEST(ReportLimits, TheExampleFileIsReadWhole) {
    auto read = sensorlog::report::load_limits(build_path(LIMITS_EXAMPLE));
    ASSERT_TRUE(read)
        << read.reason();
    const sensorlog::report::Limits &limits = *read;
    // A lower bound, so limits can be added to the example without touching this test.
    EXPECT_GE(limits.limits.size(), 8u);
    // Names are table and key joined by a dot. As limits keep the order of the file, putting
    // another one first in the example breaks this line.
    EXPECT_EQ(limits.limits[0].name, "run.missing_percent_max");
}

}  // namespace
