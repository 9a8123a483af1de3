// What waits for the broker when the follower writes an output folder: not
// a queue in memory but the lines of the folder's log.txt (the follower's
// stamped copy of the log, appended to and kept across restarts), read
// again from a position kept beside it in mqtt-position. The lines read
// back go through a follower of their own, as a restarted follower replays
// log.txt, so that they make the same samples and events the live lines
// made. The position moves on only once the broker acknowledged every
// message of the lines before it: a broker away for any length of time, or
// a follower killed, loses no sample while the disk holds the lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outcome/outcome.h"
#include "tools/log/files/output.h"
#include "tools/log/following/events.h"
#include "tools/log/following/follower.h"
#include "tools/log/publishing/mqtt_address.h"
#include "tools/log/publishing/mqtt_queue.h"
#include "tools/log/reading/line_reader.h"
#include "tools/log/report/limits.h"

namespace sensorlog::publishing {

constexpr const char *STAMPED_LOG_NAME = "log.txt";
constexpr const char *MQTT_POSITION_NAME = "mqtt-position";

// The follower's records as the messages that carry them, in their order:
// a sample, an event, and the run's missing samples (retained on
// PREFIX/missing, as the follower's figures count them) where an event
// changes them: a run's start and each gap.
class RecordMessages {
public:
    explicit RecordMessages(const MqttAddress &address) : address_(address) {}
    // The figures of the follower whose records these are; until they are
    // given, no missing count goes out.
    void figures_from(const following::FollowedRuns &figures) { figures_ = &figures; }
    std::vector<MqttMessage> sample(const following::SampleRecord &sample) const;
    std::vector<MqttMessage> event(const following::Event &event) const;

private:
    MqttAddress address_;
    const following::FollowedRuns *figures_ = nullptr;
};

// Whether the lines of log.txt make the event again when they are read back
// (runs, gaps, outages, stalls); the others (a file not written, a restart,
// the end) come only from the follower that saw them.
bool made_again_from_lines(following::EventKind kind);

// The position in log.txt up to which the broker has every message, as
// mqtt-position holds it; nothing when the text is not one.
std::optional<long long> parse_mqtt_position(const std::string &text);
std::string mqtt_position_text(long long offset);

// log.txt of an output folder, read from a position on. Reading happens on
// the publisher's thread; size() may be asked from any thread.
class LogBacklog {
public:
    // Opens log.txt of folder (made by the follower before this is called)
    // and reads the kept position: nothing, with the reason, when the folder
    // or the file cannot be opened. The lines read back are followed with
    // the follower's stall time, and checked against the limits of
    // limits_path as its runs are (empty: none).
    static outcome::Result<std::unique_ptr<LogBacklog>> open(const std::string &folder, const MqttAddress &address,
                                                             std::chrono::milliseconds stall,
                                                             const std::string &limits_path = "");
    ~LogBacklog();
    LogBacklog(const LogBacklog &) = delete;
    LogBacklog &operator=(const LogBacklog &) = delete;

    // The size of log.txt now: the end of the last line written.
    long long size() const;
    // The position kept by the publisher before this one, when it lies within log.txt.
    std::optional<long long> kept() const { return kept_; }

    // Reading goes on from offset, a line's start: the lines before it are
    // read first with their messages left out, so that the follower of the
    // lines read back knows the run they are in.
    outcome::Done start_at(long long offset);
    // The messages of the next lines, each marked with the end of its line,
    // until there are at least want or log.txt has no more whole lines.
    outcome::Result<std::vector<MqttMessage>> read(std::size_t want);
    // Where reading stands: the end of the last whole line read.
    long long at() const { return at_; }

    // Keeps offset as the position in mqtt-position, written new and
    // renamed over the one before: at most once a second unless now.
    outcome::Done keep(long long offset, bool now);

private:
    LogBacklog(const MqttAddress &address, std::chrono::milliseconds stall);
    // Reads log.txt on from at_ up to its end or until enough messages came.
    outcome::Result<std::vector<MqttMessage>> read_lines(std::size_t want, long long until);
    class Maker;

    files::OutputFolder folder_;
    int fd_ = -1;
    std::optional<long long> kept_;
    long long written_ = -1;  // the position last written
    std::chrono::steady_clock::time_point written_at_{};

    MqttAddress address_;
    std::chrono::milliseconds stall_;
    std::optional<report::Limits> limits_;
    following::FollowSinks sinks_;
    Maker *maker_ = nullptr;  // owned by sinks_
    std::unique_ptr<following::Follower> follower_;
    std::unique_ptr<reading::LineReader> lines_;
    long long at_ = 0;       // the end of the last whole line handed to the follower
    long long read_to_ = 0;  // the bytes of log.txt given to the line reader
};

}  // namespace sensorlog::publishing
