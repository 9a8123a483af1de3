#include <windows.h>

#include <algorithm>

#include "tools/log/plot_child.h"
#include "tools/log/process_windows.h"
#include "tools/log/text_windows.h"

namespace sensorlog {
namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::intptr_t number_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace

PlotChild::~PlotChild() {
    if (running()) {
        TerminateProcess(handle_of(process_), 1);
        WaitForSingleObject(handle_of(process_), INFINITE);
        CloseHandle(handle_of(process_));
    }
    if (output_ != NONE) CloseHandle(handle_of(output_));
}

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
    output_ = number_of(output);
    process_ = number_of(process);
    deadline_ = Clock::now() + PLOT_TIME_LIMIT;
    return "";
}

std::string PlotChild::ended(std::string failure) {
    CloseHandle(handle_of(process_));
    process_ = NONE;
    CloseHandle(handle_of(output_));
    output_ = NONE;
    std::wstring beside = wide_path(png_path_ + ".tmp");
    if (failure.empty() &&
        !MoveFileExW(beside.c_str(), wide_path(png_path_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failure = "cannot rename " + png_path_ + ".tmp: " + system_reason(GetLastError());
    if (!failure.empty()) DeleteFileW(beside.c_str());
    return failure;
}

std::optional<std::string> PlotChild::check() {
    if (!running()) return std::nullopt;
    HANDLE process = handle_of(process_);
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return ended(exit_failure(process));
    if (Clock::now() >= deadline_) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
        return ended(took_too_long(PLOT_TIME_LIMIT.count()));
    }
    return std::nullopt;
}

std::string PlotChild::finish() {
    while (running()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        WaitForSingleObject(handle_of(process_), static_cast<DWORD>(std::max<long long>(1, left)));
        if (auto result = check()) return *result;
    }
    return "";
}

}  // namespace sensorlog
