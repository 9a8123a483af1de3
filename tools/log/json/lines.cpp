#include "tools/log/json/lines.h"

#include <memory>

#include "tools/log/following/outputs.h"
#include "tools/log/json/records.h"

namespace sensorlog::json {

void JsonLinesSink::sample(const following::SampleRecord &sample) {
    out_.add(sample_json(sample) + '\n');
    out_.flush_when_full();
}

void JsonLinesSink::tell_through(const std::function<void(const following::Event &)> &tell) {
    following::tell_failure_of(out_, tell);
}

namespace {

// A saved log has no stall and no time of its own: the same reading of
// the lines as when following, with no clock.
constexpr text::WallTime NO_TIME{};

following::FollowSinks &with_json_lines(following::FollowSinks &sinks, std::FILE *out, std::string &failure) {
    sinks.add(std::make_unique<JsonLinesSink>(out));
    sinks.tell_through([&failure](const following::Event &event) {
        if (failure.empty()) failure = event.field("reason");
    });
    return sinks;
}

}  // namespace

SavedLogJson::SavedLogJson(std::FILE *out)
    : follower_(with_json_lines(sinks_, out, failure_), following::SAMPLE_INTERVAL, NO_TIME) {}

void SavedLogJson::line(std::string_view text, std::string_view ending, bool cut) {
    follower_.line(text, ending, cut, NO_TIME, true);
}

std::string SavedLogJson::end() {
    follower_.end(NO_TIME);
    return failure_;
}

}  // namespace sensorlog::json
