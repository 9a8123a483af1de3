// Finds gnuplot on PATH, and runs it as a child process that is fed a
// script on its standard input and draws one picture.
#pragma once

#include <optional>
#include <string>

#include "outcome/outcome.h"

namespace sensorlog::picture {

// The path of the program called name in one of the folders of path (a
// PATH value: folders separated as the system does, an empty one meaning
// the current folder), or nothing when none holds one.
std::optional<std::string> find_on_path(const std::string &name, const std::string &path);

// The folders the tool looks in for gnuplot: the PATH environment variable,
// or the usual system folders when it is unset.
std::string search_path();

// How to come by gnuplot, after "install it, ": for the message that it is missing.
std::string gnuplot_install_hint();

// Runs the program at gnuplot_path with script on its standard input, its
// standard output (where a terminal with no output file set writes the
// picture) going to the file png_path and its errors to ours. Done when it
// ran and exited with 0, else the message that says what went wrong, the
// file named; a failed run leaves no file at png_path. gnuplot goes on after
// an error in a script it reads from a pipe and only its exit code tells.
outcome::Done run_gnuplot(const std::string &gnuplot_path, const std::string &script, const std::string &png_path);

// The system's part of the search.
// The separator of the folders in a PATH value.
char path_list_separator();
// The file of the program name in folder, when there is one there.
std::optional<std::string> program_in(const std::string &folder, const std::string &name);

}  // namespace sensorlog::picture
