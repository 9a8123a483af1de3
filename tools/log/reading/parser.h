// Reads a saved sensortest log: the logging samples it holds, grouped into
// logging runs, and the lines that looked like samples but could not be read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sensorlog::reading {

// A logging run takes this many samples, numbered from 0, one a minute.
constexpr int SAMPLES_PER_RUN = 2000;

struct Sample {
    int run = 0;                   // 1 for the first logging run of the log
    int number = 0;                // the number printed in parentheses, 0 to 1999
    std::string pressure_text;     // hPa, exactly as printed
    std::string temperature_text;  // degrees Celsius, exactly as printed
    double pressure = 0;
    double temperature = 0;
    std::string status;  // the status texts before the values, without their last ", "
    std::size_t line = 0;  // line number in the log, from 1
};

struct Run {
    int number = 0;            // 1, 2, ...
    int first_sample = 0;      // number of its first and last sample in the log
    int last_sample = 0;
    int samples = 0;           // samples read
    bool finished = false;     // the program went on after it, so all its samples were due
    std::string rom;           // the device whose ROM line came last before it, as printed; "" when none did
    std::string port;          // "com3": the port of its pass; "" when no adapter was found before it
    std::vector<int> missing;  // numbers due but never printed, ascending
};

struct SkippedLine {
    std::size_t line = 0;  // from 1
    std::string text;      // the line without its line end
    bool cut_off = false;  // the last line, with no line end
};

struct Log {
    std::vector<Sample> samples;  // in the order of the log
    std::vector<Run> runs;
    std::vector<SkippedLine> skipped;  // lines that are not lines the program prints
};

// Reads a whole log with a LogReader (log_lines.h) and keeps all it tells.
Log parse_log(std::string_view text);

}  // namespace sensorlog::reading
