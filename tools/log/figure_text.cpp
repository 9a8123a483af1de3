#include "tools/log/figure_text.h"

#include <cmath>
#include <cstdio>

namespace sensorlog {

std::string figure_text(const char *pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string measured_text(double value, const std::optional<double> &error, const std::string &plus_minus) {
    if (!error || !(*error > 0) || !std::isfinite(*error)) return figure_text("%+.4g", value);
    // The place of the error's second significant digit: 1 for 0.69, -1 for 630.
    int decimals = 1 - static_cast<int>(std::floor(std::log10(*error)));
    double unit = std::pow(10.0, -decimals);
    double rounded_value = std::round(value / unit) * unit;
    double rounded_error = std::round(*error / unit) * unit;
    rounded_value += 0.0;  // -0 + 0 is +0: no minus sign on a zero
    int shown = decimals > 0 ? decimals : 0;
    char text[96];
    std::snprintf(text, sizeof text, "%+.*f%s%.*f", shown, rounded_value, plus_minus.c_str(), shown, rounded_error);
    return text;
}

}  // namespace sensorlog
