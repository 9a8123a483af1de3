// sensortest-log --report [--limits FILE] [--out DIR] LOG: each logging
// run's figures, checked against limits.
#pragma once

#include <string>

namespace sensorlog::report {

struct ReportOptions {
    std::string log_path;     // "-": standard input
    std::string limits_path;  // empty: no limits
    std::string out_dir;      // empty: text only
};

// Prints the report of the log and returns the exit code (program.h):
// EXIT_DONE when every run meets every limit (or no limits were given),
// EXIT_LIMIT_FAILED when a run does not; EXIT_NO_SAMPLES, EXIT_REFUSED
// (the log or the limits cannot be read, DIR cannot be written) or
// EXIT_OUTPUT_FAILED.
int report_log(const ReportOptions &options);

}  // namespace sensorlog::report
