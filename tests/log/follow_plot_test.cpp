// The picture's points reduced to what its width can show, the time axis's
// labels, and the follow mode's picture sink drawing a long log with the
// real gnuplot.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/log/png_reader.h"
#include "tests/log/tool_runner.h"
#include "tools/log/following/outputs.h"
#include "tools/log/following/plot.h"
#include "tools/log/picture/gnuplot.h"
#include "tools/log/picture/reduction.h"
#include "tools/log/picture/script.h"
#include "tools/log/text/run_colour.h"

namespace {

using namespace logtest;
using sensorlog::picture::PlotReduction;
using sensorlog::picture::PlotRow;

// The text is the whole-number x, and the expected output below consists of these texts, so a test
// can tell from the text of a kept row which point it was. Both values are the same number, so a
// leap in one is a leap in both.
PlotRow row(double x, double value) { return {x, {value, value}, std::to_string(static_cast<long>(x))}; }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PlotReduction, FewerPointsThanBinsAreKeptAsTheyCameWithTheirBreaks) {
    PlotReduction points(100, 1);
    // The second argument of add asks for a break before that point: only x = 5 gets one, which
    // comes out as the blank line between 2 and 5. The break itself does not count in kept(),
    // hence 5 and not 6.
    for (int x : {0, 1, 2, 5, 6}) points.add(row(x, x), x == 5);
    EXPECT_EQ(points.rows(), "0\n1\n2\n\n5\n6\n");
    EXPECT_EQ(points.kept(), 5u);
}

TEST(PlotReduction, AMillionPointsKeepTheirSpikeTheirEndsAndTheirBreaksInBoundedRows) {
    constexpr long COUNT = 1000000, SPIKE = 612345, DIP = 123457, GAP = 500000;
    PlotReduction points(200, 1);
    for (long x = 0; x < COUNT; x++) {
        // The sine stays between -1 and 1, so 100 and -100 are the extremes of whatever bin they
        // fall into, wherever the bin edges lie.
        double value = x == SPIKE ? 100 : x == DIP ? -100 : std::sin(x / 1000.0);
        points.add(row(static_cast<double>(x), value), x == GAP);
    }
    EXPECT_LE(points.kept(), 200u * 6) << "at most the first, the last and two extremes of two values a bin";
    std::vector<std::string> lines = lines_of(points.rows());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "0");
    EXPECT_EQ(lines.back(), std::to_string(COUNT - 1));
    std::set<std::string> kept(lines.begin(), lines.end());
    for (long x : {SPIKE, DIP, GAP - 1, GAP}) EXPECT_EQ(kept.count(std::to_string(x)), 1u) << x;
    // The one break stands between the last row before the gap and the first after it.
    std::size_t blank = 0;
    for (std::size_t i = 0; i < lines.size(); i++)
        if (lines[i].empty()) {
            blank++;
            // Checked before the neighbours are read: a blank line at either end of the rows would
            // put i - 1 or i + 1 outside the vector.
            ASSERT_TRUE(i > 0 && i + 1 < lines.size());
            EXPECT_EQ(lines[i - 1], std::to_string(GAP - 1));
            EXPECT_EQ(lines[i + 1], std::to_string(GAP));
        }
    EXPECT_EQ(blank, 1u);
    // The rows stay in the order they came.
    double before = -1;
    for (const std::string &line : lines) {
        if (line.empty()) continue;
        // Strictly less, so a point that is kept for two reasons, such as being both the first and
        // the lowest of its bin, may still appear only once. Starting at -1 lets the row for x = 0
        // pass.
        EXPECT_LT(before, std::stod(line));
        before = std::stod(line);
    }
}

TEST(PlotReduction, EveryPointALineOfItsOwnStaysBounded) {
    PlotReduction ticks(50, 1);
    for (long x = 0; x < 100000; x++) ticks.add(row(static_cast<double>(x), 0), true);
    // Here each point asks for a break, so keeping them all would keep all 100000 points; the
    // bound is 50 * 4 * 6 = 1200 rows.
    EXPECT_LE(ticks.kept(), 50u * 4 * 6);
    // The first point asks for a break too, yet the output must begin with its row and not with a
    // blank line.
    EXPECT_EQ(lines_of(ticks.rows()).front(), "0");
}

// The labels of the time axis that time_axis_commands sets: every tick in
// the range, as its format writes it (UTC).
std::vector<std::string> time_labels(const std::string &commands) {
    double low = 0, high = 0;
    long long start = 0;
    long step = 0;
    std::string format;
    std::istringstream lines(commands);
    for (std::string line; std::getline(lines, line);) {
        // sscanf leaves its targets alone when the literal text does not match, so every line can
        // be tried against both patterns without spoiling what an earlier line set.
        std::sscanf(line.c_str(), "set xrange ['%lf':'%lf']", &low, &high);
        std::sscanf(line.c_str(), "set xtics '%lld', %ld", &start, &step);
        // The prefix is 14 characters long, and the closing quote at the end of the line is
        // dropped as well, which makes 15.
        if (line.rfind("set format x \"", 0) == 0) format = line.substr(14, line.size() - 15);
    }
    // The commands hold a backslash and an n as two characters, not a real line end. Each becomes
    // a space, so a label of two lines is compared and shown as one.
    for (std::size_t at = format.find("\\n"); at != std::string::npos; at = format.find("\\n"))
        format.replace(at, 2, " ");
    std::vector<std::string> labels;
    // A step of zero would keep the loop below from ever ending. The empty list returned instead
    // fails the caller's check for at least two labels.
    if (step <= 0 || format.empty()) return labels;
    EXPECT_GE(static_cast<double>(start), low);
    // With a low end of 1799041734.456 and a step of 10, a start of 1799041740 passes, because
    // 1799041730 lies before the range.
    EXPECT_LT(static_cast<double>(start - step), low) << "the first tick is the first in the range";
    for (long long tick = start; static_cast<double>(tick) <= high; tick += step) {
        std::time_t seconds = static_cast<std::time_t>(tick);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char text[64];
        std::strftime(text, sizeof text, format.c_str(), &utc);
        labels.push_back(text);
    }
    return labels;
}

TEST(FollowPlot, TimeLabelsNeverRepeatWhateverTheSpan) {
    const double start = 1799041734.456;  // not on a round second
    // The spans run from a single moment to over three years, with pairs just below and above a
    // minute and an hour, where a choice of step or format could change. Even a span of 0 must
    // give two labels, so its axis has to be wider than the data.
    const double spans[] = {0,    0.3,   2.5,        40,        59,        61,         600,       3599,
                            3601, 12345, 86399,      120000,    7 * 86400, 33 * 86400, 2e7,       1e8};
    for (double span : spans) {
        std::string commands = sensorlog::following::time_axis_commands(start, start + span);
        std::vector<std::string> labels = time_labels(commands);
        std::string shown;
        for (const std::string &label : labels) shown += "[" + label + "] ";
        EXPECT_GE(labels.size(), 2u) << span << " s: " << shown << "\n" << commands;
        EXPECT_LE(labels.size(), 12u) << span << " s: " << shown << "\n" << commands;
        // A set drops duplicates, so the sizes differ as soon as two ticks read alike, as ticks 30
        // seconds apart would under a format that stops at minutes.
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size())
            << span << " s: " << shown << "\n" << commands;
    }
}

bool have_gnuplot() { return sensorlog::picture::find_on_path("gnuplot", sensorlog::picture::search_path()).has_value(); }

sensorlog::following::SampleRecord sample_at(sensorlog::text::WallTime time, int run, int number, double pressure,
                                  double temperature) {
    sensorlog::following::SampleRecord sample;
    sample.received = time;
    sample.run = run;
    sample.number = number;
    sample.pressure = pressure;
    sample.temperature = temperature;
    char text[32];
    // The texts are made from the same numbers with two decimals, so 1050.8415 goes with
    // "1050.84".
    std::snprintf(text, sizeof text, "%.2f", pressure);
    sample.pressure_text = text;
    std::snprintf(text, sizeof text, "%.2f", temperature);
    sample.temperature_text = text;
    return sample;
}

// 100 runs of 2000 samples, one a minute for 139 days: one sample of run 42
// leaps up in pressure and one of run 77 dips in temperature. The picture
// shows both, each in its run's colour, far from the other runs' band.
TEST(FollowPlot, ASpikeAndADipAmongTwoHundredThousandSamplesSurviveInThePicture) {
    // An assertion that ends the test, because the path is taken out of the optional below without
    // another check.
    ASSERT_TRUE(have_gnuplot()) << "gnuplot is needed: apt-get install gnuplot-nox";
    // The settings keep a pointer to this folder and the callbacks refer to failures and drawn, so
    // all three are declared before the sink and outlive it.
    sensorlog::files::OutputFolder folder;
    outcome::Done opened = folder.open(scratch_dir() + "/out");
    ASSERT_TRUE(opened) << opened.reason();
    sensorlog::following::PlotSink::Settings settings;
    settings.folder = &folder;
    settings.plot.log_name = "long.log";
    settings.gnuplot_path = *sensorlog::picture::find_on_path("gnuplot", sensorlog::picture::search_path());
    std::vector<std::string> failures;
    // Overwritten by each picture, so the last one counts. The note is appended to the name, so
    // the comparison with "run.png" also demands an empty note.
    std::string drawn;
    sensorlog::following::PlotSink sink(
        settings, [&](const sensorlog::following::Event &event) { failures.push_back(sensorlog::following::event_line(event)); },
        [&](const std::string &png, const std::string &note) { drawn = png + note; });

    constexpr int SPIKE_RUN = 42, DIP_RUN = 77;
    auto start = sensorlog::text::WallTime(std::chrono::seconds(1799041734));
    for (int run = 1; run <= 100; run++)
        for (int number = 0; number < 2000; number++) {
            // Minutes count on across the runs without a gap: the spike, sample 1234 of run 42, is
            // minute 41 * 2000 + 1234 = 83234.
            long minute = (run - 1) * 2000L + number;
            // Pressure stays within 1049 to 1051 and temperature within 20.5 to 21.5, so 1075 and
            // 10 stand far outside the bands.
            double pressure = 1050 + std::sin(minute / 300.0);
            double temperature = 21 + 0.5 * std::cos(minute / 500.0);
            if (run == SPIKE_RUN && number == 1234) pressure = 1075;
            if (run == DIP_RUN && number == 777) temperature = 10;
            sink.sample(sample_at(start + std::chrono::minutes(minute), run, number, pressure, temperature));
        }
    sink.finish(start + std::chrono::minutes(200000));
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(drawn, "run.png");

    outcome::Result<std::string> png = folder.read("run.png");
    Image image = decode_png(png ? *png : "");
    ASSERT_EQ(image.error, "");
    ASSERT_EQ(image.width, 1200);
    // The plot areas, left of the legend: the other runs' values stay in the
    // lowest fifth of the pressure panel and the highest fifth of the
    // temperature panel; between them only the spike and the dip are drawn.
    int right = image.width * 3 / 4, half = image.height / 2;
    Rgb spike = parse_colour(sensorlog::text::run_colour(SPIKE_RUN)), dip = parse_colour(sensorlog::text::run_colour(DIP_RUN));
    // The heights are fractions of one panel: with a half of 500, the spike is looked for in rows
    // 100 to 250 and the dip in rows 700 to 850.
    EXPECT_GT(pixels_near(image, spike, 100, half / 5, right, half / 2), 50) << "the spike, run " << SPIKE_RUN;
    EXPECT_GT(pixels_near(image, dip, 100, half + half * 2 / 5, right, half + half * 7 / 10), 50)
        << "the dip, run " << DIP_RUN;
}

}  // namespace
