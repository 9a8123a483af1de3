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

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;  // the broker keeps it for subscribers that come later
};

class MessageQueue {
public:
    explicit MessageQueue(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // Adds message at the end; drops the oldest when the queue is full.
    void push(MqttMessage message) {
        if (messages_.size() >= capacity_) {
            messages_.pop_front();
            dropped_++;
            dropped_total_++;
        }
        messages_.push_back(std::move(message));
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
