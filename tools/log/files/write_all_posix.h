// Writing a whole text to a file descriptor, for the POSIX halves.
#pragma once

#include <string>

namespace sensorlog::files {

// Writes all of text to fd, again after an interruption; false on the first
// failure (errno says why) or when the reader went away.
bool write_all(int fd, const std::string &text);

}  // namespace sensorlog::files
