// The lines sensortest prints, one at a time: what each one is, and where a
// logging run begins. The saved-log parser and the follower both read lines
// through these.
#pragma once

#include <optional>
#include <string_view>

#include "tools/log/log_parser.h"

namespace sensorlog {

enum class LineKind {
    Sample,   // a logging sample
    Pass,     // a line of a pass over the network: it ends any logging run before it
    Retry,    // a line a sample read may print before its sample
    Blank,
    Unknown,  // not a line the program prints
};

// What line (without its line end) is; for a logging sample, fills in
// sample's values, status and number.
LineKind classify_line(std::string_view line, Sample &sample);

// N of "ERROR comN" (no adapter on that port), or nothing.
std::optional<int> error_port(std::string_view line);
// N of "ow found on comN" (the adapter found, a pass begins), or nothing.
std::optional<int> found_port(std::string_view line);
// A ROM number as printed: 16 upper-case hexadecimal digits.
bool is_rom_number(std::string_view line);
// A ROM number of a sensor device: family code A2, printed last.
bool is_sensor_rom(std::string_view line);
// line without a trailing "\n" or "\r\n".
std::string_view without_line_end(std::string_view line);

// Decides where logging runs begin, sample by sample: at the first sample,
// after a line of a new pass, and where a number is not above the one
// before.
class RunBoundary {
public:
    // True when the sample numbered number starts a new run.
    bool starts_run(int number);
    void pass_line() { pass_since_last_ = true; }
    bool pass_since_last() const { return pass_since_last_; }

private:
    bool seen_ = false;
    bool pass_since_last_ = false;
    int last_ = 0;
};

}  // namespace sensorlog
