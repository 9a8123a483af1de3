/*
 * Carries the follower's lines, samples, events and state to an MQTT publisher. A line moves the
 * remembered size of log.txt, and messages made from what follows it can then be queued as coming
 * from that line, until a tick ends the link. The publisher's notices are gathered under a mutex
 * and said later from the follower's own calls, and messages the queue dropped go back to the
 * follower as an event.
 */
#include "tools/log/publishing/mqtt_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/log/publishing/mqtt_discovery.h"

namespace sensorlog::publishing {

// Stops at the first setting that cannot be used. The folder, the stall time and the limits path
// are not set here; start_mqtt_sink adds them.
std::optional<MqttSettings> mqtt_settings(const MqttOptions &options, std::string &problem) {
    MqttSettings settings;
    auto address = parse_mqtt_url(options.url);
    if (!address) {
        problem = address.reason();
        return std::nullopt;
    }
    settings.address = *address;
    if (!options.ca_file.empty()) {
        if (!address->tls) {
            problem = "--mqtt-ca is for a broker reached with TLS (mqtts://)";
            return std::nullopt;
        }
        if (access(options.ca_file.c_str(), R_OK) != 0) {
            problem = "cannot read the certificate authorities in " + options.ca_file + ": " + std::strerror(errno);
            return std::nullopt;
        }
        settings.ca_file = options.ca_file;
    }
    if (!options.auth_file.empty()) {
        auto login = read_login_file(options.auth_file);
        if (!login) {
            problem = login.reason();
            return std::nullopt;
        }
        settings.login = *login;
    } else {
        // The environment is asked only when no login file is named; a named file that cannot be
        // used ends the start instead of falling back to it.
        auto login = login_from_environment();
        if (!login) {
            problem = login.reason();
            return std::nullopt;
        }
        settings.login = *login;
    }
    return settings;
}

std::unique_ptr<MqttSink> MqttSink::start(const MqttSettings &settings, const std::string &discovery_prefix, Say say,
                                          std::string &problem) {
    std::unique_ptr<MqttSink> sink(new MqttSink(settings, std::move(say)));
    // The callback can hold a bare pointer because the sink owns the publisher; publisher_ is
    // declared after mutex_ and notices_, so it is destroyed before them.
    MqttSink *raw = sink.get();
    sink->publisher_ = MqttPublisher::start(
        settings,
        [raw](const std::string &text) {
            std::lock_guard<std::mutex> lock(raw->mutex_);
            raw->notices_.push_back(text);
        },
        problem);
    if (!sink->publisher_) return nullptr;
    if (!discovery_prefix.empty())
        for (MqttMessage &message : discovery_messages(settings.address, discovery_prefix))
            sink->publisher_->publish_retained(std::move(message.topic), std::move(message.payload));
    return sink;
}

// The first record comes once the follower has made its files, log.txt
// among them (afresh, with --fresh).
void MqttSink::open_backlog() {
    if (backlog_tried_) return;
    // Set before the attempt, so a failure is said once and not tried again with the next record.
    backlog_tried_ = true;
    outcome::Done opened = publisher_->open_backlog();
    if (!opened) say_("mqtt: " + opened.reason() + "; what waits for the broker is kept in memory only");
    log_size_ = publisher_->log_size();
}

// log.txt has the line by now: its sink writes each line before any other sink sees it.
void MqttSink::line(const following::LineRecord & /*line*/) {
    open_backlog();
    long long size = publisher_->log_size();
    // log_size_ still has the size read last time: with 100 kept and 140 now, the publisher is
    // told 100 and 140, and 140 is kept for the next line.
    publisher_->line_written(log_size_, size);
    log_size_ = size;
    after_line_ = true;
}

void MqttSink::sample(const following::SampleRecord &sample) {
    open_backlog();
    for (MqttMessage &message : messages_.sample(sample)) publisher_->publish_from_line(std::move(message));
}

void MqttSink::event(const following::Event &event) {
    open_backlog();
    // Runs, gaps and outages come of the line just written, stalls of the
    // time between lines, which log.txt's stamps tell as well; a run that
    // the follower's end closes comes of no line.
    bool stall = event.kind == following::EventKind::stalled || event.kind == following::EventKind::lines_again;
    // An event that comes after a tick is tied to no line, whatever its kind, so unless it is a
    // stall it goes out through publish_apart.
    bool from_lines = after_line_ && made_again_from_lines(event.kind);
    for (MqttMessage &message : messages_.event(event)) {
        if (stall) {
            publisher_->publish_between_lines(std::move(message));
        } else if (from_lines) {
            publisher_->publish_from_line(std::move(message));
        } else {
            publisher_->publish_apart(std::move(message));
        }
    }
    pass_notices();
}

void MqttSink::tick(text::WallTime now) {
    open_backlog();
    after_line_ = false;
    pass_notices();
    tell_dropped(now);
}

void MqttSink::state(following::State state) {
    open_backlog();
    publisher_->set_state(following::state_name(state));
}

void MqttSink::finish(text::WallTime /*now*/) {
    // The other sinks have ended by now: what the last moments dropped is
    // told by the publisher's own notice.
    publisher_->finish(FINISH_GRACE);
    pass_notices();
}

void MqttSink::tell_dropped(text::WallTime now) {
    std::uint64_t dropped = publisher_->counts().dropped;
    // Without tell_ the told count stays where it is, so the drops are still told once
    // tell_through has set it.
    if (dropped == dropped_told_ || !tell_) return;
    following::Event told;
    told.kind = following::EventKind::messages_dropped;
    told.time = now;
    told.add("broker", publisher_->broker()).add("count", std::to_string(dropped - dropped_told_));
    // Moved on before tell_ runs, so a call coming back here from it would not tell the same drops
    // twice. With 12 dropped and 5 told, the event says 7.
    dropped_told_ = dropped;
    tell_(told);
}

void MqttSink::pass_notices() {
    std::vector<std::string> notices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties the shared list quickly; say_ runs after the lock is released, so slow
        // output does not hold up the thread adding notices.
        notices.swap(notices_);
    }
    for (const std::string &notice : notices) say_(notice);
}

std::unique_ptr<following::FollowSink> start_mqtt_sink(const MqttOptions &options,
                                            const std::function<void(const std::string &)> &say, std::string &problem) {
    auto settings = mqtt_settings(options, problem);
    if (!settings) return nullptr;
    settings->folder = options.folder;
    settings->stall = options.stall;
    settings->limits_path = options.limits_path;
    return MqttSink::start(*settings, options.discovery_prefix, say, problem);
}

}  // namespace sensorlog::publishing
