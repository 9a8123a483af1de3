/*
 * Splits the rough step into a power of ten and a mantissa, then rounds the mantissa.
 */
#include "tools/log/axis_step.h"

#include <algorithm>
#include <cmath>

namespace sensorlog {

AxisStep axis_step(double span, double labels) {
    double about = span / labels;
    double power = std::pow(10.0, std::floor(std::log10(about)));
    double mantissa = about / power;
    AxisStep result;
    result.step = power * (mantissa < 1.5 ? 1 : mantissa < 3.5 ? 2 : mantissa < 7.5 ? 5 : 10);
    // For 0.002 the logarithm is about -2.7, floored to -3. The 1e-9 keeps a slightly low
    // logarithm of 0.001 from flooring to -4.
    result.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(result.step) + 1e-9)));
    return result;
}

}  // namespace sensorlog
