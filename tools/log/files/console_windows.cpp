#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "tools/log/files/console.h"
#include "tools/log/files/console_windows.h"
#include "tools/log/text/text_windows.h"

namespace sensorlog::files {
namespace {

std::atomic<bool> stop_flag{false};
HANDLE stop_signal = nullptr;

// How long the console's closing leaves the tool to write its summary; the
// system ends the process a few seconds after the handler is called.
constexpr DWORD CLOSING_GRACE_MS = 4000;

BOOL WINAPI on_console_event(DWORD event) {
    stop_flag = true;
    if (stop_signal) SetEvent(stop_signal);
    // Closing the window, logging off or shutting down end the process when
    // the handler returns: the main thread ends the tool meanwhile.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(CLOSING_GRACE_MS);
    return TRUE;
}

HANDLE error_console() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The characters of UTF-8 text: its bytes that do not continue one.
std::size_t characters(const std::string &text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// text cut to at most width characters.
std::string cut_to(const std::string &text, std::size_t width) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count++ == width) return text.substr(0, i);
    }
    return text;
}

// The console's width less one, so that the status line never wraps (a
// wrapped line is not rewritten by a carriage return).
std::size_t status_width() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE console = error_console();
    if (!console || !GetConsoleScreenBufferInfo(console, &info) || info.dwSize.X < 2) return 79;
    return static_cast<std::size_t>(info.dwSize.X - 1);
}

}  // namespace

void use_binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool error_is_terminal() { return error_console() != nullptr; }

void write_error_text(std::FILE *err, const std::string &text) {
    HANDLE console = err == stderr ? error_console() : nullptr;
    if (!console) {
        std::fputs(text.c_str(), err);
        return;
    }
    // The console shows characters; its code page would show UTF-8's bytes one by one.
    std::fflush(err);
    std::wstring characters = text::wide(text, CP_UTF8);
    DWORD written = 0;
    WriteConsoleW(console, characters.data(), static_cast<DWORD>(characters.size()), &written, nullptr);
}

// Back to the line's start, the new text over the old, and spaces over what is left of the old.
std::string status_rewrite(const std::string &shown, const std::string &text) {
    std::string fitted = cut_to(text, status_width());
    std::size_t old_width = characters(cut_to(shown, status_width()));
    std::size_t new_width = characters(fitted);
    std::string out = "\r" + fitted;
    if (old_width > new_width) out += std::string(old_width - new_width, ' ');
    if (fitted.empty()) out += '\r';
    return out;
}

void install_stop_signals() {
    stop_signal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// A write to a pipe whose reader went away fails on Windows: there is no signal to keep off.
void ignore_broken_pipe() {}

bool stop_requested() { return stop_flag; }

HANDLE stop_event() { return stop_signal; }

}  // namespace sensorlog::files
