// Builders for log lines as sensortest prints them.
#pragma once

#include <string>

namespace logtest {

inline const std::string UTF8_DEGREE = "\xC2\xB0";
inline const std::string CP437_DEGREE = "\xF8";

// A logging line, "<status>P hPa, T °C  (n)", without its line end.
inline std::string sample_line(const std::string &pressure, const std::string &temperature, int number,
                               const std::string &status = "", const std::string &degree = UTF8_DEGREE) {
    return status + pressure + " hPa, " + temperature + " " + degree + "C  (" + std::to_string(number) + ")";
}

// What a first pass prints before the logging runs: the port search, the
// ROM lines, the one-shot report and the next pass's ROM lines.
inline const std::string PREAMBLE =
    "ERROR com1\nERROR com2\now found on com3\n5666554433221128\n82060504030201A2\n"
    "1013.31 hPa, 21.58 " + UTF8_DEGREE + "C\n"
    "ac1 408\nac2 -72\nac3 -14383\nac4 33741\nac5 40125\nac6 23153\nb1 6190\nb2 4\nmb -32768\nmc -8711\nmd 2868\n"
    "ow found on com3\n5666554433221128\n82060504030201A2\n";

// What the program writes to standard error when a sample of a logging run
// cannot be read, and when samples are read again; without the line end.
inline const std::string NOT_SELECTED = "Access Failed: Could not select device";
inline std::string not_read_line(int sample, const std::string &reason = NOT_SELECTED) {
    return "sensortest: com3: sample " + std::to_string(sample) + " was not read: " + reason;
}
inline std::string read_again_line(int sample, int lost) {
    return "sensortest: com3: samples are read again from sample " + std::to_string(sample) + "; " +
           std::to_string(lost) + (lost == 1 ? " was lost" : " were lost");
}

// The status texts of the logging mode the simulated sensor reports.
inline const std::string LOGGING_STATUS = "Oversembling on, Multimess, Continuously, ";

// A logging line of the simulated sensor with its line end.
inline std::string logging_line(int number, const std::string &pressure = "1050.10") {
    return sample_line(pressure, "21.00", number, LOGGING_STATUS) + "\n";
}

// The logging lines from one sample to another, each with a pressure of its own.
inline std::string logging_lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; i++) text += logging_line(i, "1050." + std::to_string(10 + i % 80));
    return text;
}

}  // namespace logtest
