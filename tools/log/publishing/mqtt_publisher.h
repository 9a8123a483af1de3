// Publishes the log tool's records to an MQTT broker through libmosquitto,
// in a thread of its own, so that following never waits for the network.
// Samples and events go out with QoS 1 in the order they were made; the
// bench's state is a retained message, and so is its availability:
// "online" while the tool is connected, "offline" once it has ended, set by
// the broker itself (the last will) when the tool vanishes. While the broker takes messages, a full
// queue holds the caller until there is room, so that a backlog reaches the
// broker whole. While the broker cannot be reached the messages wait in the
// bounded queue and the connection is tried again with a growing back-off;
// what the full queue had to drop is counted, with its cause, and sent as an
// event once the broker is back. With an output folder, what waits is the
// folder's log.txt instead (mqtt_backlog.h): the follower is never held,
// nothing is dropped while the disk holds the lines, and a few hundred
// messages at a time are read back into the queue as the broker takes them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/log/publishing/mqtt_address.h"
#include "tools/log/publishing/mqtt_backlog.h"
#include "tools/log/publishing/mqtt_login.h"
#include "tools/log/publishing/mqtt_queue.h"

struct mosquitto;

namespace sensorlog::publishing {

// A week of samples, one a minute, and room for the events among them.
constexpr std::size_t MQTT_QUEUE_CAPACITY = 20000;

struct MqttSettings {
    MqttAddress address;
    std::optional<MqttLogin> login;
    std::string ca_file;  // for mqtts://: the certificate authorities to trust; empty: the system's
    std::size_t queue_capacity = MQTT_QUEUE_CAPACITY;
    std::chrono::milliseconds first_backoff{500};
    std::chrono::milliseconds longest_backoff{16000};
    // The follower's output folder, whose log.txt holds what waits; empty:
    // the bounded queue in memory holds it.
    std::string folder;
    // The follower's --stall and --limits (empty: none), for the lines read back.
    std::chrono::milliseconds stall{3 * 60 * 1000};
    std::string limits_path;
};

class MqttPublisher {
public:
    using Clock = std::chrono::steady_clock;
    // A line for the user (on standard error), said from the publisher's thread.
    using Notice = std::function<void(const std::string &)>;

    struct Counts {
        std::uint64_t sent = 0;     // acknowledged by the broker
        std::uint64_t dropped = 0;  // pushed out of the full queue
        bool connected = false;
    };

    // Sets the client up and starts its thread; nothing, with the reason in
    // problem, when libmosquitto refuses the settings (a CA file it cannot
    // use, for example). A broker that cannot be reached is not a problem
    // here: it is tried again and again.
    static std::unique_ptr<MqttPublisher> start(const MqttSettings &settings, Notice notice, std::string &problem);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    // Each a JSON object, queued to go out in the order given.
    void publish_sample(std::string json);
    void publish_event(std::string json);
    // The retained state: running, stalled, adapter-lost, ended.
    void set_state(const std::string &state);
    // A retained message, such as a discovery message, queued like the others.
    void publish_retained(std::string topic, std::string payload);

    // With a folder: opens its log.txt once the follower has made it (the
    // reason when it cannot be, and then the queue in memory holds what
    // waits), and goes on from the position kept there, if any. Then, for
    // each line the follower wrote to log.txt, from start to end (end equal
    // to start: the line could not be written), line_written comes before the
    // messages the line made, given to publish_from_line; publish_between_lines
    // takes a stall and its end, which the stamps of log.txt tell too, and
    // publish_apart those that no line of log.txt stands for.
    outcome::Done open_backlog();
    void line_written(long long start, long long end);
    // The size of log.txt now (0 without a folder).
    long long log_size() const;
    void publish_from_line(MqttMessage message);
    void publish_between_lines(MqttMessage message);
    void publish_apart(MqttMessage message);

    // Sends what waits, for at most grace while the broker can be reached,
    // then the availability "offline", leaves the broker cleanly (so the
    // last will is not published) and stops the thread. Says how many messages were not sent, if any.
    void finish(std::chrono::milliseconds grace);

    Counts counts() const;
    // The broker as messages name it: host and port, never a login.
    std::string broker() const { return settings_.address.shown(); }

private:
    MqttPublisher(MqttSettings settings, Notice notice);
    bool set_up(std::string &problem);
    void enqueue(MqttMessage message);
    void wait_for_room(std::unique_lock<std::mutex> &lock);
    void drop_off_disk();
    void refill();
    void catch_up_with(std::vector<MqttMessage> read);
    void acknowledged(int message_id);
    void keep_position(bool now);
    std::string dropped_cause() const;
    // How many messages the queue holds with a folder behind it.
    std::size_t window() const;
    void wake() const;

    // The publisher's thread: the only one that calls libmosquitto after set_up.
    void run();
    void start_connection();
    void wait_for_activity();
    void connection_failed(const std::string &why);
    void feed();
    // Hands message to libmosquitto: false when it can never be sent.
    bool publish_now(const MqttMessage &message);
    void done_with(long long mark);
    std::uint64_t in_flight() const;
    bool all_sent();
    void close_down();
    void say(const std::string &text) const;

    static void on_connect(mosquitto *client, void *self, int code);
    static void on_publish(mosquitto *client, void *self, int message_id);
    static void on_log(mosquitto *client, void *self, int level, const char *text);
    // What a libmosquitto result means, with libmosquitto's own word on a TLS failure.
    std::string failure(int code);

    MqttSettings settings_;
    Notice notice_;
    mosquitto *client_ = nullptr;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::thread thread_;

    // Shared with the caller's thread.
    mutable std::mutex mutex_;
    MessageQueue queue_;
    std::condition_variable room_;  // a message left the queue, or the broker was found away
    std::string drop_cause_;        // why the last message was dropped: the broker away, or taking nothing
    std::string state_ = "running";
    bool queue_full_said_ = false;
    bool finishing_ = false;
    Clock::time_point finish_by_{};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> away_{false};  // the last connection attempt failed; none has succeeded since

    // With a folder, shared too: the follower's last line, and whether the
    // queue is behind log.txt, read again from the disk up to that line.
    std::unique_ptr<LogBacklog> backlog_;
    long long line_end_ = 0;
    bool line_on_disk_ = true;
    bool line_read_again_ = false;  // the line's messages come from the disk, not from the follower
    bool behind_ = false;
    long long resume_at_ = NO_MARK;  // where reading back starts, until it has
    long long covered_to_ = 0;       // the lines up to here came from the disk
    std::vector<MqttMessage> held_;  // messages of no line that came while behind
    bool off_disk_said_ = false;

    // The publisher's thread alone.
    bool socket_open_ = false;
    std::uint64_t handed_ = 0;  // messages given to libmosquitto, acknowledged or not
    Clock::time_point next_attempt_{};
    std::chrono::milliseconds backoff_{0};
    bool outage_said_ = false;  // the broker's absence was named in this outage
    bool ever_connected_ = false;
    int refusal_said_ = 0;    // the broker's last refusal named (its code), so that each is named once
    std::string state_sent_;  // the last state handed to libmosquitto
    std::string last_error_;  // libmosquitto's last error message, added to the reason of a TLS failure
    // The messages handed, in order, with their marks: the position moves
    // on over those at the front that the broker acknowledged.
    struct Handed {
        int id;
        long long mark;
        bool acknowledged;
    };
    std::deque<Handed> handed_marks_;
    long long acknowledged_mark_ = NO_MARK;
    std::string backlog_failure_said_;
};

// The time now as the log tool writes times: UTC, ISO 8601, milliseconds.
std::string utc_time_now();

}  // namespace sensorlog::publishing
