#include "tools/log/json_lines.h"

#include <memory>

#include "tools/log/follow_outputs.h"
#include "tools/log/json_records.h"

namespace sensorlog {

void JsonLinesSink::sample(const SampleRecord &sample) {
    out_.add(sample_json(sample) + '\n');
    out_.flush_when_full();
}

void JsonLinesSink::report_through(const std::function<void(const Event &)> &report) { tell_failure_of(out_, report); }

namespace {

// A saved log has no stall and no time of its own: the same reading of
// the lines as when following, with no clock.
constexpr WallTime NO_TIME{};

FollowSinks &with_json_lines(FollowSinks &sinks, std::FILE *out, std::string &failure) {
    sinks.add(std::make_unique<JsonLinesSink>(out));
    sinks.report_through([&failure](const Event &event) {
        if (failure.empty()) failure = event.field("reason");
    });
    return sinks;
}

}  // namespace

SavedLogJson::SavedLogJson(std::FILE *out)
    : follower_(with_json_lines(sinks_, out, failure_), SAMPLE_INTERVAL, NO_TIME) {}

void SavedLogJson::line(std::string_view text, std::string_view ending, bool cut) {
    follower_.line(text, ending, cut, NO_TIME, true);
}

std::string SavedLogJson::end() {
    follower_.end(NO_TIME);
    return failure_;
}

}  // namespace sensorlog
