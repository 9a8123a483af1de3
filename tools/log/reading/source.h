// The log being followed, as tail -F follows a file: opened by its name,
// waited for while it is not there, read as it grows, and read again from
// its start when it is replaced (another file under the name) or cut
// shorter. Standard input is read until it ends. Waiting sleeps on the
// system's notice of a change (or a short timer where there is none),
// never in a busy loop.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "outcome/outcome.h"

namespace sensorlog::reading {

class LogSource {
public:
    enum class What {
        data,       // bytes: the next part of the log
        idle,       // nothing new for now
        replaced,   // another file has the name now: reading starts again at its start
        truncated,  // the file is shorter than what was read: reading starts again at its start
        ended,      // standard input ended
        failed,     // it cannot be read any more: reason says why
    };
    struct Read {
        What what = What::idle;
        std::string_view bytes;  // with data: valid until the next read
        bool old = false;        // with data: the bytes were in the file before following began
        std::string reason;      // with failed: why it cannot be read
    };

    // path "-" is standard input.
    explicit LogSource(std::string path);
    // Goes on where a follower before stopped: when the first open finds the
    // file of that identity, not shorter than offset, reading starts there
    // (what it holds from there up to its size at the open is old).
    void resume_at(std::string identity, long long offset);
    // The first open went on where the follower before stopped.
    bool resumed() const { return resumed_; }
    // What tells the open file from every other ("" for standard input or
    // while none is open), and how far it has been read.
    std::string identity() const;
    long long offset() const { return offset_; }
    ~LogSource();
    LogSource(const LogSource &) = delete;
    LogSource &operator=(const LogSource &) = delete;

    // Opens the log when it is there: done once it is open, else why it
    // cannot be opened (it is not there yet, say). A file there at the first
    // try holds old lines up to its size at that moment; one that came later,
    // or replaced it, holds none.
    outcome::Done open();
    // Reads without waiting.
    Read read();
    // Sleeps until the log may have changed, a stop is asked, or timeout passes.
    void wait(std::chrono::milliseconds timeout);

private:
    // What the system keeps of the log: its handle, and what tells of changes.
    struct System;

    bool is_standard_input() const { return path_ == "-"; }
    Read check_file();
    // After each read, before its bytes are taken: is the file shorter than
    // what was read before, or another file from its first bytes (cut and
    // written again at once, before the read or while it read)?
    bool rewritten();
    // Keeps the first and the last bytes read (bytes are those at offset_),
    // which rewritten() compares.
    void remember(std::string_view bytes);
    void start_again();
    // Reading starts again at the file's start, as after a cut.
    Read read_again(Read &result);
    // The system's side of rewritten(): the size of the open file (-1 when
    // unknown) and count bytes of it from offset (nothing when they cannot be read).
    long long open_size() const;
    std::optional<std::string> bytes_at(long long offset, std::size_t count) const;

    std::string path_;
    std::unique_ptr<System> system_;
    bool opened_before_ = false;  // or tried: a file opened from then on is all new
    long long offset_ = 0;
    long long old_until_ = 0;
    std::string resume_identity_;
    long long resume_offset_ = 0;
    bool resumed_ = false;
    long long head_start_ = 0;
    std::string head_;   // the first bytes read of the file, from head_start_
    std::string tail_;   // the last bytes read before offset_
    char buffer_[65536] = {};
};

}  // namespace sensorlog::reading
