// The messages waiting for the broker, in the order they were made, with a
// bound: when it is full the oldest goes, and the messages that went are
// counted until someone takes the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace sensorlog::publishing {

// A message that no line of log.txt stands for.
constexpr long long NO_MARK = -1;

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;  // the broker keeps it for subscribers that come later
    // With an output folder: where in log.txt the line that made it ends,
    // so that the kept position passes the line once the broker has it.
    long long mark = NO_MARK;
};

class MessageQueue {
public:
    explicit MessageQueue(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // Adds message at the end; drops the oldest when the queue is full,
    // unless the caller keeps the bound itself (may_drop false).
    void push(MqttMessage message, bool may_drop = true) {
        if (may_drop && messages_.size() >= capacity_) {
            messages_.pop_front();
            count_dropped(1);
        }
        messages_.push_back(std::move(message));
    }
    // Messages that could not even be queued are counted with the dropped ones.
    void count_dropped(std::uint64_t count) {
        dropped_ += count;
        dropped_total_ += count;
    }
    bool empty() const { return messages_.empty(); }
    std::size_t size() const { return messages_.size(); }
    std::size_t capacity() const { return capacity_; }
    const MqttMessage &front() const { return messages_.front(); }
    void pop() { messages_.pop_front(); }

    // The messages dropped since the count was last taken; the count starts again.
    std::uint64_t take_dropped() { return std::exchange(dropped_, 0); }
    std::uint64_t dropped_total() const { return dropped_total_; }

private:
    std::size_t capacity_;
    std::deque<MqttMessage> messages_;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_total_ = 0;
};

}  // namespace sensorlog::publishing
