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
#include "tools/log/publishing/mqtt_publisher.h"
#include "tools/log/publishing/mqtt_start.h"

namespace sensorlog::publishing {

// The publisher's settings from the options and the environment; nothing,
// with the reason in problem, for a URL, a login or a CA file that cannot
// be used. Says nothing secret.
std::optional<MqttSettings> mqtt_settings(const MqttOptions &options, std::string &problem);

// The run's missing samples, retained on PREFIX/missing, as the follower
// counts them: 0 when a run starts, each gap's count added.
class MissingCount {
public:
    // The count to publish after event, if it changed it.
    std::optional<int> after(const following::Event &event);

private:
    int missing_ = 0;
};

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

    void sample(const following::SampleRecord &sample) override;
    void event(const following::Event &event) override;
    void state(following::State state) override;
    void tick(text::WallTime now) override;
    void finish(text::WallTime now) override;
    // The messages the full queue dropped become an event of the follower's,
    // so that the events file and standard error tell them too.
    void report_through(const std::function<void(const following::Event &)> &report) override { report_ = report; }

private:
    explicit MqttSink(Say say) : say_(std::move(say)) {}
    void pass_notices();
    void tell_dropped(text::WallTime now);

    Say say_;
    std::mutex mutex_;
    std::vector<std::string> notices_;  // from the publisher's thread
    std::unique_ptr<MqttPublisher> publisher_;
    std::function<void(const following::Event &)> report_;
    std::uint64_t dropped_told_ = 0;
    std::string missing_topic_;
    MissingCount missing_;
};

}  // namespace sensorlog::publishing
