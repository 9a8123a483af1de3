// sensortest-log --report [--limits FILE] [--out DIR] LOG: each logging
// run's figures, checked against limits.
#pragma once

#include <string>
#include <vector>

namespace sensorlog::report {

// Exit codes of the report: 0 every run meets every limit (or no limits
// were given); 1 the log holds no logging samples; 2 the log or the limits
// cannot be read, the command line is wrong or DIR cannot be written;
// 4 a run does not meet a limit; 5 standard output could not be written
// (EXIT_OUTPUT_FAILED).
constexpr int REPORT_LIMIT_FAILED = 4;

// Whether the command line asks for the report.
bool wants_report(const std::vector<std::string> &args);

// Runs the report for the command line (without the program's name).
int report_command(const std::vector<std::string> &args);

}  // namespace sensorlog::report
