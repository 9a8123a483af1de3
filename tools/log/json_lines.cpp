#include "tools/log/json_lines.h"

#include <memory>

#include "tools/log/follow_outputs.h"
#include "tools/log/follower.h"
#include "tools/log/json_records.h"
#include "tools/log/line_reader.h"

namespace sensorlog {

void JsonLinesSink::sample(const SampleRecord &sample) { out_.add(sample_json(sample) + '\n'); }

void JsonLinesSink::report_through(const std::function<void(const Event &)> &report) { tell_failure_of(out_, report); }

std::string write_json_lines(std::string_view log, std::FILE *out) {
    FollowSinks sinks;
    sinks.add(std::make_unique<JsonLinesSink>(out));
    std::string failure;
    sinks.report_through([&failure](const Event &event) {
        if (failure.empty()) failure = event.field("reason");
    });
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
    return failure;
}

}  // namespace sensorlog
