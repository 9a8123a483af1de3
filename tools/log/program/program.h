// What every room of sensortest-log shares: its name in what it says, its
// exit codes, and complain(), the one way it tells of a failure.
#pragma once

#include <iostream>
#include <string>

namespace sensorlog::program {

constexpr const char *NAME = "sensortest-log";

// Every exit code the tool has.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_NO_SAMPLES = 1;  // the log holds no logging samples
// The command line is wrong, or the log, a file it names or the output
// folder cannot be used.
constexpr int EXIT_REFUSED = 2;
constexpr int EXIT_NO_PLOT = 3;        // the picture could not be drawn
constexpr int EXIT_LIMIT_FAILED = 4;   // --report: a run does not meet a limit
constexpr int EXIT_OUTPUT_FAILED = 5;  // standard output could not be written: what it holds is not whole

// One line on standard error, after the tool's name.
inline void complain(const std::string &message) { std::cerr << NAME << ": " << message << "\n"; }

}  // namespace sensorlog::program
