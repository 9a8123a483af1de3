#include "tools/log/following/events.h"

#include <array>
#include <cstdio>

namespace sensorlog::following {

const char *event_name(EventKind kind) {
    switch (kind) {
    case EventKind::waiting: return "waiting";
    case EventKind::following: return "following";
    case EventKind::run_started: return "run-started";
    case EventKind::samples_missing: return "samples-missing";
    case EventKind::adapter_lost: return "adapter-lost";
    case EventKind::adapter_back: return "adapter-back";
    case EventKind::stalled: return "stalled";
    case EventKind::lines_again: return "lines-again";
    case EventKind::run_ended: return "run-ended";
    case EventKind::limit_failed: return "limit-failed";
    case EventKind::log_replaced: return "log-replaced";
    case EventKind::log_truncated: return "log-truncated";
    case EventKind::line_cut: return "line-cut";
    case EventKind::write_failed: return "write-failed";
    case EventKind::picture_failed: return "picture-failed";
    case EventKind::page_failed: return "page-failed";
    case EventKind::follower_restarted: return "follower-restarted";
    case EventKind::messages_dropped: return "messages-dropped";
    case EventKind::log_ended: return "log-ended";
    }
    return "unknown";
}

const char *state_name(State state) {
    switch (state) {
    case State::waiting: return "waiting";
    case State::running: return "running";
    case State::stalled: return "stalled";
    case State::adapter_lost: return "adapter-lost";
    case State::ended: return "ended";
    }
    return "unknown";
}

namespace {

std::string shown_value(const std::string &value) {
    if (!value.empty() && value.find_first_of(" \"") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::string event_line(const Event &event) {
    std::string line = event.time ? text::iso_time(*event.time) : std::string("-");
    line += ' ';
    line += event_name(event.kind);
    for (const EventField &field : event.fields) line += ' ' + field.name + '=' + shown_value(field.value);
    return line;
}

}  // namespace sensorlog::following
