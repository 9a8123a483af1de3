// Text between the tool's strings and the Windows calls: paths come as the
// command line gave them (the ANSI code page, as the C library opens them),
// messages go out in UTF-8 like the rest of the tool's output.
#pragma once

#include <windows.h>

#include <string>

namespace sensorlog::text {

// text in code_page as UTF-16.
std::wstring wide(const std::string &text, UINT code_page);
// A path as the wide calls take it.
std::wstring wide_path(const std::string &path);
// UTF-16 as UTF-8.
std::string utf8(const std::wstring &text);
// The system's words for an error code, without the line end it adds.
std::string system_reason(DWORD error);

}  // namespace sensorlog::text
