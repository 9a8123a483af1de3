// Text gathered for a stream and written at a flush, so that the lines of a
// batch reach the reader together rather than one by one.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace sensorlog::following {

// The name a failed write of standard output is told by.
constexpr const char *STANDARD_OUTPUT_NAME = "standard output";

// The most a stream holds before it writes, when asked to keep within it.
constexpr std::size_t BATCH_LIMIT = std::size_t{64} * 1024;

class BatchedStream {
public:
    using Failure = std::function<void(const std::string &reason)>;

    // out: where the text goes; none takes and writes nothing.
    explicit BatchedStream(std::FILE *out) : out_(out) {}
    void add(const std::string &text) {
        if (out_) pending_ += text;
    }
    // Writes out what it holds once that is BATCH_LIMIT or more: a batch
    // too long to hold goes out in parts.
    void flush_when_full() {
        if (pending_.size() >= BATCH_LIMIT) flush();
    }
    void flush() {
        if (pending_.empty()) return;
        errno = 0;
        bool written = std::fwrite(pending_.data(), 1, pending_.size(), out_) == pending_.size();
        written = std::fflush(out_) == 0 && written;
        pending_.clear();
        if (!written) fail(std::strerror(errno != 0 ? errno : EIO));
    }
    // Called once, with the reason, when a write fails (or failed before
    // this); from then on nothing more is written.
    void on_failure(Failure told) {
        told_ = std::move(told);
        if (!failure_.empty() && told_) told_(failure_);
    }

private:
    void fail(const std::string &reason) {
        out_ = nullptr;
        failure_ = reason;
        if (told_) told_(failure_);
    }

    std::FILE *out_;
    std::string pending_;
    std::string failure_;
    Failure told_;
};

}  // namespace sensorlog::following
