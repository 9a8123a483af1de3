// The forms of every line the program may print.
#pragma once

#include <regex>
#include <string>

inline bool is_program_line(const std::string &line) {
    // The whole line must match and carry no newline, so two lines run together are refused. The
    // degree sign may be UTF-8 or the byte 0xF8.
    static const std::regex forms(
        "ERROR com[0-9]+|ow found on com[0-9]+|[0-9A-F]{16}|CRC_ERROR|Measurement in progress|"
        "(Oversembling on, )?(Multimess, )?(Continuously, )?(Measurement in Progress, )?"
        "-?[0-9]+\\.[0-9]{2} hPa, -?[0-9]+\\.[0-9]{2} (\xC2\xB0|\xF8)C(  \\([0-9]+\\))?|"
        "(ac[1-6]|b[12]|m[bcd]) -?[0-9]+");
    return std::regex_match(line, forms);
}
