// A log read whole, as the saved-log modes (the table, the report) take it,
// and the standard output they print to.
#pragma once

#include <optional>
#include <string>

namespace sensorlog {

// The log's name in messages and titles: its path, or "standard input" for "-".
std::string shown_name(const std::string &path);

// "" when path names a regular file (through a link or not) or nothing
// (opening it then says so), else why it cannot be taken as a file the tool
// reads: a folder, a FIFO, a device. Nothing is opened, so a FIFO never
// holds the tool up.
std::string not_a_regular_file(const std::string &path);

// The whole log at path ("-": standard input), or nothing with why it cannot
// be read in error; a saved log must be a regular file.
std::optional<std::string> read_saved_log(const std::string &path, std::string &error);

// The exit code of a run whose standard output could not be written (a
// reader that went away, a full disk): what it printed is not whole.
constexpr int EXIT_OUTPUT_FAILED = 5;

// Prints text on standard output and writes it out: "" when all of it went
// out, else the reason.
std::string print_out(const std::string &text);

}  // namespace sensorlog
