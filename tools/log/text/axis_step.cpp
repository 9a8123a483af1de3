/*
 * Chooses round tick steps for plot axes, with the decimals or time format their labels need.
 * axis_step works in powers of ten and needs a positive span and label count, since it takes the
 * logarithm of their quotient. time_step picks from a table and, past its end, uses axis_step on
 * days.
 */
#include "tools/log/text/axis_step.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sensorlog::text {
namespace {

constexpr long MINUTE = 60;
constexpr long HOUR = 60 * MINUTE;
constexpr long DAY = 24 * HOUR;
constexpr std::array<long, 23> TIME_STEPS = {
    1,          2,          5,          10,         15,          30,          MINUTE,     2 * MINUTE,
    5 * MINUTE, 10 * MINUTE, 15 * MINUTE, 30 * MINUTE, HOUR,        2 * HOUR,    3 * HOUR,   6 * HOUR,
    12 * HOUR,  DAY,        2 * DAY,    7 * DAY,    14 * DAY,    28 * DAY,    56 * DAY};

}  // namespace

AxisStep axis_step(double span, double labels) {
    double about = span / labels;
    double power = std::pow(10.0, std::floor(std::log10(about)));
    double mantissa = about / power;
    AxisStep result;
    // Span 0.9 with 5 labels gives about 0.18, power 0.1 and mantissa 1.8, so the step is 0.2 with
    // one decimal.
    result.step = power * (mantissa < 1.5 ? 1 : mantissa < 3.5 ? 2 : mantissa < 7.5 ? 5 : 10);
    // The 1e-9 keeps a logarithm that falls a hair under a whole number from adding a decimal.
    result.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(result.step) + 1e-9)));
    return result;
}

TimeStep time_step(double span_seconds, double labels) {
    double about = std::max(span_seconds / labels, 1.0);
    TimeStep result;
    // The nearest on a logarithmic scale; past the table, round days.
    auto distance = [about](long step) { return std::abs(std::log(static_cast<double>(step) / about)); };
    // 87 seconds gives 120, not 60: 120 / 87 is a smaller ratio than 87 / 60.
    result.seconds = *std::min_element(TIME_STEPS.begin(), TIME_STEPS.end(),
                                       [&](long a, long b) { return distance(a) < distance(b); });
    // For 80 days axis_step rounds the mantissa 8 up to 10, a step of 100 days.
    if (about > static_cast<double>(TIME_STEPS.back()))
        result.seconds = DAY * static_cast<long>(std::lround(axis_step(about / DAY, 1).step));
    // The doubled backslash leaves \n in the text for gnuplot to turn into a line break.
    result.format = result.seconds < MINUTE ? "%H:%M:%S\\n%d %b"
                    : result.seconds < DAY  ? "%H:%M\\n%d %b"
                                            : "%d %b\\n%Y";
    return result;
}

}  // namespace sensorlog::text
