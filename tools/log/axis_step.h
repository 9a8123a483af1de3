// The labels of a linear plot axis: a round step and the decimals it needs.
#pragma once

namespace sensorlog {

struct AxisStep {
    double step = 1;
    int decimals = 0;  // 0 for a step of 5, 3 for 0.002
};

// A step of 1, 2 or 5 times a power of ten, the nearest to span / labels,
// and as many decimals as it needs, so that no two labels read the same
// however little the axis spans.
AxisStep axis_step(double span, double labels);

}  // namespace sensorlog
