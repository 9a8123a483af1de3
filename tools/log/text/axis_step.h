// The labels of a plot axis: a round step and what the labels must show so
// that no two of them read the same.
#pragma once

#include <string>

namespace sensorlog::text {

struct AxisStep {
    double step = 1;
    int decimals = 0;  // 0 for a step of 5, 3 for 0.002
};

// A step of 1, 2 or 5 times a power of ten, the nearest to span / labels,
// and as many decimals as it needs, so that no two labels read the same
// however little the axis spans.
AxisStep axis_step(double span, double labels);

struct TimeStep {
    long seconds = 1;
    std::string format;  // the labels' time format in a gnuplot double-quoted string: seconds, minutes or days shown
};

// A time axis's step, in seconds, the nearest to span / labels among round
// steps (1, 2, 5, 10, 15 and 30 seconds and minutes, 1, 2, 3, 6 and 12 hours,
// whole days), and the format that shows it: with ticks at whole multiples
// of the step, no two labels read the same.
TimeStep time_step(double span_seconds, double labels);

}  // namespace sensorlog::text
