// Text gathered for a stream and written at a flush, so that the lines of a
// batch reach the reader together rather than one by one.
#pragma once

#include <cstdio>
#include <string>

namespace sensorlog {

class BatchedStream {
public:
    // out: where the text goes; none takes and writes nothing.
    explicit BatchedStream(std::FILE *out) : out_(out) {}
    void add(const std::string &text) {
        if (out_) pending_ += text;
    }
    void flush() {
        if (pending_.empty()) return;
        std::fwrite(pending_.data(), 1, pending_.size(), out_);
        std::fflush(out_);
        pending_.clear();
    }

private:
    std::FILE *out_;
    std::string pending_;
};

}  // namespace sensorlog
