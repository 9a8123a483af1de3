// Wall-clock times and their ISO 8601 text, as every record of the log tool
// prints them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace sensorlog::text {

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

// A UTC time as ISO 8601 with milliseconds: "2026-12-26T10:41:22.123Z".
std::string iso_time(WallTime time);
// The same, or an empty text when the time is not known.
std::string iso_time(const std::optional<WallTime> &time);

}  // namespace sensorlog::text
