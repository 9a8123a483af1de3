// The terminal side of the tool, and its stop by a signal or the console's
// Ctrl-C.
#pragma once

#include <cstdio>
#include <string>

namespace sensorlog::files {

// Standard input and output carry bytes as they are: the table's rows end
// in LF on every system, and a log read from standard input keeps its CR LF.
void use_binary_standard_streams();

// True when standard error is a terminal (the status line is shown only there).
bool error_is_terminal();

// Writes text (UTF-8) to err as it is; on a console, as the characters it names.
void write_error_text(std::FILE *err, const std::string &text);

// What puts text on the status line in place of shown, the text shown there
// now ("" when none). An empty text clears the line, the cursor at its start.
std::string status_rewrite(const std::string &shown, const std::string &text);

// From install_stop_signals() on, a stop (SIGINT, SIGTERM and SIGHUP;
// Ctrl-C, Ctrl-Break and the console's closing on Windows) does not end the
// tool: it sets a flag and wakes a wait of the log source at once.
void install_stop_signals();
// A reader of standard output that went away (POSIX's SIGPIPE) makes a
// write fail rather than end the tool.
void ignore_broken_pipe();
bool stop_requested();

}  // namespace sensorlog::files
