// --mqtt: the follower's samples, events and state published to a broker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/log/following/events.h"
#include "tools/log/publishing/mqtt_backlog.h"
#include "tools/log/publishing/mqtt_publisher.h"
#include "tools/log/publishing/mqtt_start.h"

namespace sensorlog::publishing {

// The publisher's settings from the options and the environment; nothing,
// with the reason in problem, for a URL, a login or a CA file that cannot
// be used. Says nothing secret.
std::optional<MqttSettings> mqtt_settings(const MqttOptions &options, std::string &problem);

class MqttSink : public following::FollowSink {
public:
    // How long the end waits for the broker to take what is still queued.
    static constexpr std::chrono::seconds FINISH_GRACE{10};
    using Say = std::function<void(const std::string &)>;

    // Starts publishing; nothing, with the reason in problem, when the
    // client cannot be set up. say receives the publisher's notices, always
    // on the follower's thread.
    // With a discovery_prefix, the bench's discovery messages go first.
    static std::unique_ptr<MqttSink> start(const MqttSettings &settings, const std::string &discovery_prefix, Say say,
                                           std::string &problem);

    void line(const following::LineRecord &line) override;
    void sample(const following::SampleRecord &sample) override;
    void event(const following::Event &event) override;
    void state(following::State state) override;
    void tick(text::WallTime now) override;
    void finish(text::WallTime now) override;
    // The messages the full queue dropped become an event of the follower's,
    // so that the events file and standard error tell them too.
    void tell_through(const std::function<void(const following::Event &)> &tell) override { tell_ = tell; }
    // The run's missing samples that go out are those the follower's figures count.
    void figures_from(const following::FollowedRuns &figures) override { messages_.figures_from(figures); }

private:
    MqttSink(const MqttSettings &settings, Say say) : say_(std::move(say)), messages_(settings.address) {}
    // With an output folder, its log.txt holds what waits, once the follower has made it.
    void open_backlog();
    void pass_notices();
    void tell_dropped(text::WallTime now);

    Say say_;
    std::mutex mutex_;
    std::vector<std::string> notices_;  // from the publisher's thread
    std::unique_ptr<MqttPublisher> publisher_;
    std::function<void(const following::Event &)> tell_;
    std::uint64_t dropped_told_ = 0;
    RecordMessages messages_;
    bool backlog_tried_ = false;
    long long log_size_ = 0;   // of log.txt after the last line
    bool after_line_ = false;  // no tick since the last line: what comes is of that line
};

}  // namespace sensorlog::publishing
