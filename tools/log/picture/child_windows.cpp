/*
 * Draws a picture with gnuplot in the background on Windows. start makes the new picture file and
 * passes its handle to start_with_script; check polls the process, and whether it ended by itself
 * or was killed at its deadline, the result goes through ended, which closes the process handle
 * and commits or discards the picture. That handle is the whole running state: it is non-null only
 * while a child is owned.
 */
#include <windows.h>

#include <algorithm>
#include <memory>

#include "tools/log/files/output_windows.h"
#include "tools/log/picture/child.h"
#include "tools/log/picture/process_windows.h"
#include "tools/log/text/text_windows.h"

namespace sensorlog::picture {
struct PlotChild::System {
    HANDLE process = nullptr;
};

PlotChild::PlotChild() : system_(std::make_unique<System>()) {}

PlotChild::~PlotChild() {
    if (running()) {
        TerminateProcess(system_->process, 1);
        WaitForSingleObject(system_->process, INFINITE);
        CloseHandle(system_->process);
    }
}

bool PlotChild::running() const { return system_->process != nullptr; }

outcome::Done PlotChild::start(const std::string &gnuplot_path, const std::string &script,
                               const files::OutputFolder &folder, const std::string &png_name) {
    if (running()) return outcome::failure("gnuplot is still drawing the picture before");
    outcome::Done made = picture_.create(folder, png_name);
    if (!made) return outcome::failure("cannot write " + made.reason());
    outcome::Result<HANDLE> process = start_with_script(gnuplot_path, script, picture_.system().file);
    if (!process) {
        picture_.discard();
        return outcome::failure(process.reason());
    }
    system_->process = *process;
    deadline_ = Clock::now() + PLOT_TIME_LIMIT;
    return {};
}

outcome::Done PlotChild::ended(const outcome::Done &drawn) {
    CloseHandle(system_->process);
    system_->process = nullptr;
    if (drawn) return picture_.commit({-1, PNG_ENDING});
    picture_.discard();
    return drawn;
}

std::optional<outcome::Done> PlotChild::check() {
    if (!running()) return std::nullopt;
    HANDLE process = system_->process;
    // The exit is looked at before the clock, so a gnuplot that ended by itself is judged by its
    // exit code even when check comes after the deadline.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return ended(exit_outcome(process));
    if (Clock::now() >= deadline_) {
        TerminateProcess(process, 1);
        // TerminateProcess does not wait for the end; this does, so the child has let go of the
        // picture file before ended discards it.
        WaitForSingleObject(process, INFINITE);
        return ended(outcome::failure(took_too_long(PLOT_TIME_LIMIT.count())));
    }
    return std::nullopt;
}

outcome::Done PlotChild::finish() {
    while (running()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        // Past the deadline left is 0 or negative, and -5 as a DWORD would be a wait of some 49
        // days; with at least 1 ms, check soon gets to kill the child.
        WaitForSingleObject(system_->process, static_cast<DWORD>(std::max<long long>(1, left)));
        if (auto result = check()) return *result;
    }
    return {};
}

}  // namespace sensorlog::picture
