// The Windows program's output and the POSIX program's in one form: the
// Windows console program ends lines in CR LF and prints the degree sign as
// the console's byte 248, the POSIX one as LF and UTF-8.
#pragma once

#include <string>

// Windows output in POSIX form.
inline std::string normalised(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (static_cast<unsigned char>(text[i]) == 0xF8)
            out += "\xC2\xB0";
        else
            out += text[i];
    }
    return out;
}

// POSIX output in the form the Windows program prints it.
inline std::string windows_form(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 2, "\xC2\xB0") == 0) {
            out += '\xF8';
            i++;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}
