/*
 * Runs gnuplot as a Windows process that draws into a .tmp file, one at a time. start() stores the
 * process and output handles and sets the deadline; check() and finish() wait on the process, and
 * ended() closes both handles and renames or removes the .tmp file. A process handle that is not
 * null means a picture is still to be collected.
 */
#include <windows.h>

#include <algorithm>
#include <memory>

#include "tools/log/plot_child.h"
#include "tools/log/process_windows.h"
#include "tools/log/text_windows.h"

namespace sensorlog {
struct PlotChild::System {
    HANDLE process = nullptr;
    HANDLE output = INVALID_HANDLE_VALUE;
};

PlotChild::PlotChild() : system_(std::make_unique<System>()) {}

PlotChild::~PlotChild() {
    if (running()) {
        TerminateProcess(system_->process, 1);
        WaitForSingleObject(system_->process, INFINITE);
        CloseHandle(system_->process);
    }
    if (system_->output != INVALID_HANDLE_VALUE) CloseHandle(system_->output);
}

bool PlotChild::running() const { return system_->process != nullptr; }

std::string PlotChild::start(const std::string &gnuplot_path, const std::string &script, const std::string &png_path) {
    if (running()) return "gnuplot is still drawing the picture before";
    png_path_ = png_path;
    std::string beside = png_path + ".tmp";
    HANDLE output = CreateFileW(wide_path(beside).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return "cannot write " + beside + ": " + system_reason(GetLastError());
    std::string failure;
    HANDLE process = start_with_script(gnuplot_path, script, output, failure);
    if (!process) {
        CloseHandle(output);
        DeleteFileW(wide_path(beside).c_str());
        return failure;
    }
    // The handles are stored only after the start succeeded, so a failed start leaves running()
    // false and nothing for the destructor to close twice.
    system_->output = output;
    system_->process = process;
    deadline_ = Clock::now() + PLOT_TIME_LIMIT;
    return "";
}

// Both handles are closed before the rename: output was opened without FILE_SHARE_DELETE, and
// Windows refuses to rename the file while it is open that way.
std::string PlotChild::ended(std::string failure) {
    CloseHandle(system_->process);
    system_->process = nullptr;
    CloseHandle(system_->output);
    system_->output = INVALID_HANDLE_VALUE;
    std::wstring beside = wide_path(png_path_ + ".tmp");
    if (failure.empty() &&
        MoveFileExW(beside.c_str(), wide_path(png_path_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        failure = "cannot rename " + png_path_ + ".tmp: " + system_reason(GetLastError());
    if (!failure.empty()) DeleteFileW(beside.c_str());
    return failure;
}

std::optional<std::string> PlotChild::check() {
    if (!running()) return std::nullopt;
    HANDLE process = system_->process;
    // A wait of 0 only asks. The exit code is read before ended() closes the process handle.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return ended(exit_failure(process));
    if (Clock::now() >= deadline_) {
        // TerminateProcess returns before the process is gone, hence the wait. The text is given
        // directly, since exit code 1 would look like gnuplot's own failure.
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        return ended(took_too_long(PLOT_TIME_LIMIT.count()));
    }
    return std::nullopt;
}

std::string PlotChild::finish() {
    while (running()) {
        // Sleeps until gnuplot ends or its time is up. Past the deadline left is negative, and -5
        // as a DWORD would be a wait of about 49 days, so at least 1 ms is used and check() then
        // stops the process.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        WaitForSingleObject(system_->process, static_cast<DWORD>(std::max<long long>(1, left)));
        if (auto result = check()) return *result;
    }
    return "";
}

}  // namespace sensorlog
