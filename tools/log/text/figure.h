// Figures as text for people, written one way: a number with the decimals
// it needs (those of its kind, its limit, or the place of its standard
// error), never "-0", never in exponent form.
#pragma once

#include <optional>
#include <string>

namespace sensorlog::text {

// The most decimals a figure is written with.
constexpr int MOST_DECIMALS = 9;

// value with decimals decimals (0 to MOST_DECIMALS): "1.40", "1328"; a
// rounding that leaves nothing has no minus sign.
std::string fixed_text(double value, int decimals);
// The decimals that show digits significant digits of value: 3 for 0.07218
// at 4 digits, 0 for values of digits places or more (and for 0).
int significant_decimals(double value, int digits);
// value to digits significant digits, in fixed form: "0.07218", "1.736".
std::string significant_text(double value, int digits);
// The significant digits of a standard or Allan deviation.
constexpr int DEVIATION_DIGITS = 4;
// A deviation to DEVIATION_DIGITS significant digits.
std::string deviation_text(double value);
// The fewest decimals (up to 6) that write value as it was given: 1 for
// 0.5, 0 for 2000. For limits, which are numbers someone wrote.
int given_decimals(double value);

// A number in a printf pattern, for what is not a figure of the report:
// plot coordinates and axis labels.
std::string figure_text(const char *pattern, double value);

// The value and its error, the error to two significant digits and the
// value rounded to the same place ("+0.013 +- 0.0069"); a rounding that
// leaves nothing is "+0" with its decimals, never "-0". With no error, or an
// error of 0, the value alone to four significant digits ("-0.03750").
std::string measured_text(double value, const std::optional<double> &error, const std::string &plus_minus);
// The decimals measured_text gives a value with that error.
int error_decimals(double error);

}  // namespace sensorlog::text
