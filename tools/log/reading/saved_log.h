// A saved log read as a stream, as the saved-log modes (the table, the
// report) take it, and the standard output they print to.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "outcome/outcome.h"
#include "tools/log/reading/line_reader.h"

namespace sensorlog::reading {

// The log's name in messages and titles: its path, or "standard input" for "-".
std::string shown_name(const std::string &path);

// Done when path names a regular file (through a link or not) or nothing
// (opening it then says so), else why it cannot be taken as a file the tool
// reads: a folder, a FIFO, a device. Nothing is opened, so a FIFO never
// holds the tool up.
outcome::Done file_or_nothing(const std::string &path);

// Hands the log at path ("-": standard input) to take a piece at a time,
// a few tens of KiB each, so that the log is never held whole; the reason
// when it cannot be read. A saved log must be a regular file.
outcome::Done read_saved_log(const std::string &path, const std::function<void(std::string_view)> &take);

// The lines of the log at path as a LineReader cuts them, to line.
outcome::Done read_saved_lines(const std::string &path, const LineReader::Receiver &line);

// Prints text on standard output and writes it out: done when all of it
// went out, else the reason.
outcome::Done print_out(const std::string &text);

}  // namespace sensorlog::reading
