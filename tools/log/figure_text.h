// Figures as text for people: a number in a printf pattern, and a measured
// value written to the decimal place its standard error allows.
#pragma once

#include <optional>
#include <string>

namespace sensorlog {

std::string figure_text(const char *pattern, double value);

// The value and its error, the error to two significant digits and the
// value rounded to the same place ("+0.013 +- 0.0069"); a rounding that
// leaves nothing is "+0" with its decimals, never "-0". With no error, or an
// error of 0, the value alone to four significant digits.
std::string measured_text(double value, const std::optional<double> &error, const std::string &plus_minus);

}  // namespace sensorlog
