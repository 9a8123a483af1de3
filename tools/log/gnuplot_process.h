// Starts gnuplot as a child process and feeds it a script on its standard
// input.
#pragma once

#include <optional>
#include <string>

namespace sensorlog {

// The path of an executable file called name in one of the folders of path
// (a PATH value: folders separated by ':', an empty one meaning the current
// folder), or nothing when none holds one.
std::optional<std::string> find_on_path(const std::string &name, const std::string &path);

// The folders the program looks in for gnuplot: the PATH environment
// variable, or the usual system folders when it is unset.
std::string search_path();

// Runs the program at gnuplot_path with script on its standard input, its
// standard output going to output_fd (where a terminal with no output file
// set writes the picture) and its errors to ours. Returns an empty text when
// it ran and exited with 0, else what went wrong; gnuplot goes on after an
// error in a script it reads from a pipe and only its exit code tells.
std::string run_gnuplot(const std::string &gnuplot_path, const std::string &script, int output_fd);

}  // namespace sensorlog
