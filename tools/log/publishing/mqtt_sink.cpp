#include "tools/log/publishing/mqtt_sink.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "tools/log/json/records.h"
#include "tools/log/publishing/mqtt_discovery.h"

namespace sensorlog::publishing {

std::optional<MqttSettings> mqtt_settings(const MqttOptions &options, std::string &problem) {
    MqttSettings settings;
    auto address = parse_mqtt_url(options.url, problem);
    if (!address) return std::nullopt;
    settings.address = *address;
    if (!options.ca_file.empty()) {
        if (!address->tls) {
            problem = "--mqtt-ca is for a broker reached with TLS (mqtts://)";
            return std::nullopt;
        }
        if (access(options.ca_file.c_str(), R_OK) != 0) {
            problem = "cannot read the certificate authorities in " + options.ca_file;
            return std::nullopt;
        }
        settings.ca_file = options.ca_file;
    }
    if (!options.auth_file.empty()) {
        settings.login = read_login_file(options.auth_file, problem);
        if (!settings.login) return std::nullopt;
    } else {
        settings.login = login_from_environment(problem);
        if (!problem.empty()) return std::nullopt;
    }
    return settings;
}

std::optional<int> MissingCount::after(const following::Event &event) {
    if (event.kind == following::EventKind::run_started) {
        missing_ = 0;
    } else if (event.kind == following::EventKind::samples_missing) {
        missing_ += std::atoi(event.field("count").c_str());
    } else {
        return std::nullopt;
    }
    return missing_;
}

std::unique_ptr<MqttSink> MqttSink::start(const MqttSettings &settings, const std::string &discovery_prefix, Say say,
                                          std::string &problem) {
    std::unique_ptr<MqttSink> sink(new MqttSink(std::move(say)));
    MqttSink *raw = sink.get();
    sink->publisher_ = MqttPublisher::start(
        settings,
        [raw](const std::string &text) {
            std::lock_guard<std::mutex> lock(raw->mutex_);
            raw->notices_.push_back(text);
        },
        problem);
    if (!sink->publisher_) return nullptr;
    sink->missing_topic_ = settings.address.missing_topic();
    if (!discovery_prefix.empty())
        for (MqttMessage &message : discovery_messages(settings.address, discovery_prefix))
            sink->publisher_->publish_retained(std::move(message.topic), std::move(message.payload));
    return sink;
}

void MqttSink::sample(const following::SampleRecord &sample) { publisher_->publish_sample(json::sample_json(sample)); }

void MqttSink::event(const following::Event &event) {
    // The publisher has already put its own count where the gap is.
    if (event.kind != following::EventKind::messages_dropped) publisher_->publish_event(json::event_json(event));
    if (auto missing = missing_.after(event)) publisher_->publish_retained(missing_topic_, std::to_string(*missing));
    pass_notices();
}

void MqttSink::tick(text::WallTime now) {
    pass_notices();
    tell_dropped(now);
}

void MqttSink::state(following::State state) { publisher_->set_state(following::state_name(state)); }

void MqttSink::finish(text::WallTime /*now*/) {
    // The other sinks have ended by now: what the last moments dropped is
    // told by the publisher's own notice.
    publisher_->finish(FINISH_GRACE);
    pass_notices();
}

void MqttSink::tell_dropped(text::WallTime now) {
    std::uint64_t dropped = publisher_->counts().dropped;
    if (dropped == dropped_told_ || !report_) return;
    following::Event told;
    told.kind = following::EventKind::messages_dropped;
    told.time = now;
    told.add("broker", publisher_->broker()).add("count", std::to_string(dropped - dropped_told_));
    dropped_told_ = dropped;
    report_(told);
}

void MqttSink::pass_notices() {
    std::vector<std::string> notices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notices.swap(notices_);
    }
    for (const std::string &notice : notices) say_(notice);
}

std::unique_ptr<following::FollowSink> start_mqtt_sink(const MqttOptions &options,
                                            const std::function<void(const std::string &)> &say, std::string &problem) {
    auto settings = mqtt_settings(options, problem);
    if (!settings) return nullptr;
    return MqttSink::start(*settings, options.discovery_prefix, say, problem);
}

}  // namespace sensorlog::publishing
