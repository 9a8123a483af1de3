#include "tools/log/picture/process_windows.h"

#include <thread>

#include "tools/log/text/text_windows.h"

namespace sensorlog::picture {
namespace {

// A copy of handle that a child inherits; null when none can be made.
HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void close_all(std::initializer_list<HANDLE> handles) {
    for (HANDLE handle : handles)
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// The program's path as the first word of a command line.
std::wstring command_line(const std::string &program) { return L"\"" + text::wide_path(program) + L"\""; }

}  // namespace

outcome::Result<HANDLE> start_with_script(const std::string &program, const std::string &script, HANDLE output) {
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0))
        return outcome::failure("cannot make a pipe to gnuplot: " + text::system_reason(GetLastError()));
    HANDLE child_input = inheritable(read_end);
    HANDLE child_output = inheritable(output);
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE child_errors = errors && errors != INVALID_HANDLE_VALUE ? inheritable(errors) : nullptr;
    CloseHandle(read_end);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = child_errors;
    PROCESS_INFORMATION started{};
    std::wstring application = text::wide_path(program);
    std::wstring line = command_line(program);
    bool made = child_input != nullptr && child_output != nullptr &&
                CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                               nullptr, nullptr, &startup, &started) != 0;
    DWORD error = GetLastError();
    close_all({child_input, child_output, child_errors});
    if (!made) {
        CloseHandle(write_end);
        return outcome::failure("cannot start " + program + ": " + text::system_reason(error));
    }
    CloseHandle(started.hThread);
    // The writer ends by itself: when the script is written, or when the
    // child ends (or is stopped) before it has read it all.
    std::thread([write_end, text = script] {
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            if (!WriteFile(write_end, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
                written == 0)
                break;
            done += written;
        }
        CloseHandle(write_end);  // gnuplot ends at the end of its input
    }).detach();
    return started.hProcess;
}

outcome::Done exit_outcome(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code))
        return outcome::failure("cannot learn how gnuplot ended: " + text::system_reason(GetLastError()));
    if (code == 0) return {};
    return outcome::failure("gnuplot exited with code " + std::to_string(code));
}

std::string took_too_long(long long limit_s) {
    return "gnuplot took longer than " + std::to_string(limit_s) + " s and was stopped";
}

}  // namespace sensorlog::picture
