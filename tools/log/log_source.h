// The log being followed, as tail -F follows a file: opened by its name,
// waited for while it is not there, read as it grows, and read again from
// its start when it is replaced (another file under the name) or cut
// shorter. Standard input is read until it ends. Waiting sleeps on the
// system's notice of a change (or a short timer where there is none),
// never in a busy loop.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sensorlog {

class LogSource {
public:
    enum class What {
        data,       // bytes: the next part of the log
        idle,       // nothing new for now
        replaced,   // another file has the name now: reading starts again at its start
        truncated,  // the file is shorter than what was read: reading starts again at its start
        ended,      // standard input ended
        failed,     // it cannot be read any more: error says why
    };
    struct Read {
        What what = What::idle;
        std::string_view bytes;  // with data: valid until the next read
        bool old = false;        // with data: the bytes were in the file before following began
    };

    // path "-" is standard input.
    explicit LogSource(std::string path);
    ~LogSource();
    LogSource(const LogSource &) = delete;
    LogSource &operator=(const LogSource &) = delete;

    // Opens the log when it is there: true once it is open. A file there at
    // the first try holds old lines up to its size at that moment; one that
    // came later, or replaced it, holds none.
    bool open();
    // The reason the log could not be opened (or read) the last time.
    const std::string &error() const { return error_; }
    // Reads without waiting.
    Read read();
    // Sleeps until the log may have changed, a stop is asked, or timeout passes.
    void wait(std::chrono::milliseconds timeout);

private:
    bool is_standard_input() const { return path_ == "-"; }
    void watch_folder();
    Read check_file();

    std::string path_;
    std::string error_;
    int fd_ = -1;
    int notify_fd_ = -1;
    bool watching_ = false;
    bool opened_before_ = false;  // or tried: a file opened from then on is all new
    long long offset_ = 0;
    long long old_until_ = 0;
    char buffer_[65536] = {};
};

}  // namespace sensorlog
