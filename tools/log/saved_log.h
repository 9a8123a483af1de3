// A log read whole, as the saved-log modes (the table, the report) take it.
#pragma once

#include <optional>
#include <string>

namespace sensorlog {

// The log's name in messages and titles: its path, or "standard input" for "-".
std::string shown_name(const std::string &path);

// The whole log at path ("-": standard input), or nothing with why it cannot
// be read in error.
std::optional<std::string> read_saved_log(const std::string &path, std::string &error);

}  // namespace sensorlog
