// The limits a sensor must meet, read from a TOML file, and each run's
// verdict against them.
//
//   [run]                      # figures of the run as a whole
//   missing_percent_max = 1.0
//   longest_gap_samples_max = 3
//   [pressure]                 # and [temperature]: figures of one quantity
//   range = [1040.0, 1060.0]   # every sample within
//   adev_1min_max = 0.05
//   drift_per_hour_max = 0.02  # either way
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outcome/outcome.h"
#include "tools/log/report/figures.h"

namespace sensorlog::report {

// What a limit asks of its figure.
enum class Bound {
    AtMost,      // the figure is at most the limit
    AtLeast,     // the figure is at least the limit
    SizeAtMost,  // the figure's size, either sign, is at most the limit
    Within,      // the figure's lowest and highest value lie within [low, high]
};

// The lowest and highest value of a figure over a run; a single figure has
// both the same.
struct FigureSpan {
    double low = 0;
    double high = 0;
    std::optional<double> error;  // the standard error of a single figure that has one (a drift)
};

// How a figure's decimals are chosen, when it is not a whole number of decimals.
constexpr int SIGNIFICANT_DECIMALS = -1;  // the significant digits of a deviation
constexpr int ERROR_DECIMALS = -2;        // the place of its standard error (four significant digits without one)

struct Limit {
    std::string name;  // as in the file, with its table: "pressure.adev_1min_max"
    std::string unit;  // of the figure, for the report: "hPa", "%", ""
    Bound bound = Bound::AtMost;
    double low = 0;   // AtLeast, Within
    double high = 0;  // AtMost, SizeAtMost, Within
    int line = 0;     // in the file
    int decimals = 0;  // the figure's own: 0 to 9, SIGNIFICANT_DECIMALS or ERROR_DECIMALS
    // The run's figure; empty when the run cannot give it (too few samples,
    // no received times).
    std::function<std::optional<FigureSpan>(const RunFigures &)> figure;
};

struct Limits {
    std::string source;  // the file's name
    std::vector<Limit> limits;
};

enum class Outcome { Pass, Fail, Unknown };

struct Verdict {
    const Limit *limit = nullptr;
    Outcome outcome = Outcome::Unknown;  // a figure that cannot be worked out passes nothing
    std::optional<FigureSpan> figure;
};

// Reads limits from TOML text: the limits, or the mistake as
// "<source>:<line>: <what is wrong>": a limit no run could meet (a maximum
// below the least its figure can be, a minimum above the most, a range
// given high first) is one; so is a file with no limit in it
// ("<source>: no limits ...").
outcome::Result<Limits> parse_limits(const std::string &text, const std::string &source);
// Reads a file, as above; a file that cannot be read is a mistake too.
outcome::Result<Limits> load_limits(const std::string &path);

// Every limit's verdict on one run, in the order of the file.
std::vector<Verdict> check_limits(const Limits &limits, const RunFigures &run);

// Whether all verdicts are passes.
bool all_pass(const std::vector<Verdict> &verdicts);

// The words of an outcome: "pass", "FAIL", "unknown".
const char *outcome_name(Outcome outcome);
// The limit as a condition, as it was given: "<= 0.05 hPa", "within 1040 to 1060 hPa".
std::string limit_text(const Limit &limit);
// The figure as the limit sees it, "0.0431 hPa", "1041.20 to 1052.70 hPa",
// "-0.0031 hPa/h": with the figure's own decimals and at least the limit's,
// and more where a figure other than the limit would read as the limit;
// "not known" when there is none.
std::string verdict_figure_text(const Verdict &verdict);

}  // namespace sensorlog::report
