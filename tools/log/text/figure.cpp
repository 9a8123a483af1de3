/*
 * Turns numbers into text, choosing how many decimals each one gets. fixed_text and measured_text
 * round before they print, so halves go away from zero and a value rounded to -0 loses its minus
 * sign. In measured_text the error sets the precision of both numbers; without a usable error the
 * value gets four significant digits.
 */
#include "tools/log/text/figure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sensorlog::text {

std::string fixed_text(double value, int decimals) {
    decimals = std::clamp(decimals, 0, MOST_DECIMALS);
    double unit = std::pow(10.0, -decimals);
    double rounded = std::round(value / unit) * unit + 0.0;  // -0 + 0 is +0: no minus sign on a zero
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
    return text;
}

int significant_decimals(double value, int digits) {
    // The negated test also catches NaN, which like zero and infinity has no leading digit to
    // count from.
    if (!(std::fabs(value) > 0) || !std::isfinite(value)) return 0;
    // 0.0123 has place -2, so three digits need 3 - 1 + 2 = 4 decimals.
    int place = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    return std::clamp(digits - 1 - place, 0, MOST_DECIMALS);
}

std::string significant_text(double value, int digits) {
    return fixed_text(value, significant_decimals(value, digits));
}

std::string deviation_text(double value) { return significant_text(value, DEVIATION_DIGITS); }

int given_decimals(double value) {
    constexpr int MOST_GIVEN = 6;
    for (int decimals = 0; decimals < MOST_GIVEN; decimals++) {
        double unit = std::pow(10.0, -decimals);
        // The tolerance absorbs binary rounding and grows with values above 1. 0.25 fails at 0 and
        // 1 decimals and gives 2.
        if (std::fabs(std::round(value / unit) * unit - value) <= 1e-9 * std::max(1.0, std::fabs(value)))
            return decimals;
    }
    return MOST_GIVEN;
}

// The pattern must take exactly one double, since snprintf has no way to check it.
std::string figure_text(const char *pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The error must be above zero, which measured_text checks first. 12 gives 0 and 0.034 gives 3; a
// negative result rounds to the left of the decimal point.
int error_decimals(double error) {
    // The place of the error's second significant digit: 1 for 0.69, -1 for 630.
    return 1 - static_cast<int>(std::floor(std::log10(error)));
}

std::string measured_text(double value, const std::optional<double> &error, const std::string &plus_minus) {
    if (!error || !(*error > 0) || !std::isfinite(*error)) {
        std::string text = significant_text(value, 4);
        return text[0] == '-' ? text : "+" + text;
    }
    int decimals = error_decimals(*error);
    double unit = std::pow(10.0, -decimals);
    double rounded_value = std::round(value / unit) * unit;
    double rounded_error = std::round(*error / unit) * unit;
    rounded_value += 0.0;  // -0 + 0 is +0: no minus sign on a zero
    // printf takes a negative precision as its default of six decimals, hence the zero. 1234 with
    // error 630 has decimals -1 and unit 10, and is shown as +1230 and 630.
    int shown = decimals > 0 ? decimals : 0;
    char text[96];
    std::snprintf(text, sizeof text, "%+.*f%s%.*f", shown, rounded_value, plus_minus.c_str(), shown, rounded_error);
    return text;
}

}  // namespace sensorlog::text
