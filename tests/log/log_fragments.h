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

// The status texts of the logging mode the simulated sensor reports.
inline const std::string LOGGING_STATUS = "Oversembling on, Multimess, Continuously, ";

}  // namespace logtest
