// The system's text for a Windows error code, for the byte port's and the
// trace file's reasons.
#pragma once

#include <windows.h>

#include <cctype>
#include <string>

namespace serial {

// Without the line end and the final full stop, so that it reads like the
// other systems' reasons.
inline std::string reason_text(DWORD code) {
    char buffer[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace serial
