// The overlapping Allan deviation of a series sampled once a minute, from
// its unbroken stretches only: a missing sample is a break, never filled in.
#pragma once

#include <vector>

#include "tools/log/report/figures.h"

namespace sensorlog::report {

// One stretch of consecutive samples, one a minute.
using Stretch = std::vector<double>;

// The overlapping Allan deviation at 1, 2, 4, ... minutes up to
// longest_tau_minutes. At m minutes a stretch of L samples gives L - 2m + 1
// differences of neighbouring m-sample averages; the variance is half the
// mean square of all the differences of all stretches. Averaging times that
// no stretch is long enough for are left out.
std::vector<AllanPoint> allan_deviation(const std::vector<Stretch> &stretches, int longest_tau_minutes);

}  // namespace sensorlog::report
