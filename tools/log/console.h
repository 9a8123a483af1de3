// The terminal side of the tool, and its stop by signal.
#pragma once

namespace sensorlog {

// True when standard error is a terminal (the status line is shown only there).
bool error_is_terminal();

// From install_stop_signals() on, SIGINT and SIGTERM do not end the tool:
// they set a flag and make stop_fd() readable, so that a wait wakes at once.
void install_stop_signals();
bool stop_requested();
// A descriptor that becomes readable when a stop is asked; -1 where there is none.
int stop_fd();

}  // namespace sensorlog
