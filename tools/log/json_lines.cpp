#include "tools/log/json_lines.h"

#include <memory>

#include "tools/log/follower.h"
#include "tools/log/json_records.h"
#include "tools/log/line_reader.h"

namespace sensorlog {

void JsonLinesSink::sample(const SampleRecord &sample) {
    pending_ += sample_json(sample);
    pending_ += '\n';
}

void JsonLinesSink::flush() {
    if (pending_.empty()) return;
    std::fwrite(pending_.data(), 1, pending_.size(), out_);
    std::fflush(out_);
    pending_.clear();
}

long write_json_lines(std::string_view log, std::FILE *out) {
    struct Counted : JsonLinesSink {
        using JsonLinesSink::JsonLinesSink;
        void sample(const SampleRecord &sample) override {
            JsonLinesSink::sample(sample);
            samples++;
        }
        long samples = 0;
    };
    auto sink = std::make_unique<Counted>(out);
    Counted &counted = *sink;
    FollowSinks sinks;
    sinks.add(std::move(sink));
    // The same reading of the lines as when following, with no clock: a
    // saved log has no stall and no time of its own.
    WallTime none{};
    Follower follower(sinks, SAMPLE_INTERVAL, none);
    LineReader reader([&](std::string_view text, std::string_view ending, bool cut) {
        follower.line(text, ending, cut, none, true);
    });
    reader.feed(log);
    reader.end();
    follower.end(none);
    return counted.samples;
}

}  // namespace sensorlog
