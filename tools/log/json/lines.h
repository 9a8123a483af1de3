// --json: the samples as JSON lines on standard output, one object a
// sample with the fields of the broker's messages, in the follow mode and
// for a saved log alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "tools/log/following/batched_stream.h"
#include "tools/log/following/events.h"
#include "tools/log/following/follower.h"

namespace sensorlog::json {

// Writes each sample as it comes; the lines of a batch reach out together,
// after the batch (at the follower's tick) or at the end, and a batch
// larger than BATCH_LIMIT goes out in parts of about that size, so that a
// long log read at once is never held whole.
class JsonLinesSink : public following::FollowSink {
public:
    explicit JsonLinesSink(std::FILE *out) : out_(out) {}
    void sample(const following::SampleRecord &sample) override;
    void tick(text::WallTime /*now*/) override { out_.flush(); }
    void finish(text::WallTime /*now*/) override { out_.flush(); }
    void tell_through(const std::function<void(const following::Event &)> &tell) override;

private:
    following::BatchedStream out_;
};

// The samples of a saved log as JSON lines on out, a line of the log at a
// time, read by the follower as lines that were already there (so their
// received time is null).
class SavedLogJson {
public:
    explicit SavedLogJson(std::FILE *out);
    // Takes the next line as a LineReader gives it.
    void line(std::string_view text, std::string_view ending, bool cut);
    // The log has ended: the reason when out could not be written, else "".
    std::string end();

private:
    following::FollowSinks sinks_;
    std::string failure_;
    following::Follower follower_;
};

}  // namespace sensorlog::json
