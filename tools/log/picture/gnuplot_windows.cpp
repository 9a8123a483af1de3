/*
 * Draws one picture on Windows while the caller waits, and does this system's side of the PATH
 * search. run_gnuplot creates the picture file, start_with_script starts gnuplot on it with the
 * script fed from another thread, and wait_for turns the end of the process, by itself or by
 * force, into the result. The file is deleted again unless that result is a success.
 */
#include "tools/log/picture/gnuplot.h"

#include <windows.h>

#include <cstdlib>

#include "tools/log/picture/child.h"
#include "tools/log/picture/process_windows.h"
#include "tools/log/text/text_windows.h"

namespace sensorlog::picture {
namespace {

bool is_file(const std::string &path) {
    DWORD attributes = GetFileAttributesW(text::wide_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A folder of PATH may be written in quotes ("C:\Program Files\gnuplot\bin").
std::string unquoted(const std::string &folder) {
    // The size test keeps a lone quote, which is both front and back, from being taken for a pair.
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') return folder.substr(1, folder.size() - 2);
    return folder;
}

}  // namespace

char path_list_separator() { return ';'; }

std::optional<std::string> program_in(const std::string &folder, const std::string &name) {
    // A program's name without an extension is its .exe.
    std::string file = name.find('.') == std::string::npos ? name + ".exe" : name;
    std::string candidate = unquoted(folder) + "\\" + file;
    if (is_file(candidate)) return candidate;
    return std::nullopt;
}

std::string search_path() {
    const char *path = std::getenv("PATH");
    return path ? path : "";
}

std::string gnuplot_install_hint() { return "and put the folder that holds gnuplot.exe on PATH"; }

namespace {

// Waits for a started gnuplot up to its time, stopping it past that: how it ended.
outcome::Done wait_for(HANDLE process) {
    // WaitForSingleObject counts in milliseconds: the limit of 60 s becomes 60000.
    DWORD limit_ms = static_cast<DWORD>(std::chrono::milliseconds(PLOT_TIME_LIMIT).count());
    outcome::Done drawn;
    if (WaitForSingleObject(process, limit_ms) == WAIT_OBJECT_0) {
        drawn = exit_outcome(process);
    } else {
        TerminateProcess(process, 1);
        // Termination is only asked for above; waiting for it means the child no longer holds the
        // picture file when run_gnuplot deletes it.
        WaitForSingleObject(process, INFINITE);
        drawn = outcome::failure(took_too_long(PLOT_TIME_LIMIT.count()));
    }
    // The handle from start_with_script is owned here and must not be used by the caller
    // afterwards.
    CloseHandle(process);
    return drawn;
}

}  // namespace

outcome::Done run_gnuplot(const std::string &gnuplot_path, const std::string &script, const std::string &png_path) {
    std::wstring png = text::wide_path(png_path);
    // CREATE_ALWAYS empties a picture already there, so the old one is lost even when the new one
    // fails.
    HANDLE output = CreateFileW(png.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        return outcome::failure("cannot write " + png_path + ": " + text::system_reason(GetLastError()));
    outcome::Result<HANDLE> process = start_with_script(gnuplot_path, script, output);
    outcome::Done drawn = process ? wait_for(*process) : outcome::Done(outcome::failure(process.reason()));
    // This must come before DeleteFileW: the file was opened without FILE_SHARE_DELETE, so it
    // cannot be deleted while this handle is open.
    CloseHandle(output);
    if (drawn) return {};
    // A failed plot leaves no half-written picture.
    DeleteFileW(png.c_str());
    return outcome::failure("cannot draw " + png_path + ": " + drawn.reason());
}

}  // namespace sensorlog::picture
