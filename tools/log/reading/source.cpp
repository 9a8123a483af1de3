#include "tools/log/reading/source.h"

#include <algorithm>

namespace sensorlog::reading {
namespace {

// The bytes kept of the file's start and of what was read last: enough to
// tell another file from the one read, few enough to compare at every change.
constexpr std::size_t KEPT_BYTES = 256;

}  // namespace

void LogSource::resume_at(std::string identity, long long offset) {
    resume_identity_ = std::move(identity);
    resume_offset_ = offset;
}

void LogSource::remember(std::string_view bytes) {
    // The first bytes read, from where reading began (the start, or where a
    // follower before stopped), and the last ones before the next offset.
    if (head_.empty()) head_start_ = offset_;
    if (head_.size() < KEPT_BYTES) head_.append(bytes.substr(0, KEPT_BYTES - head_.size()));
    if (bytes.size() >= KEPT_BYTES) {
        tail_.assign(bytes.substr(bytes.size() - KEPT_BYTES));
    } else {
        tail_.append(bytes);
        if (tail_.size() > KEPT_BYTES) tail_.erase(0, tail_.size() - KEPT_BYTES);
    }
}

void LogSource::start_again() {
    offset_ = 0;
    old_until_ = 0;
    head_start_ = 0;
    head_.clear();
    tail_.clear();
}

bool LogSource::rewritten() {
    long long size = open_size();
    if (size >= 0 && size < offset_) return true;
    auto differs = [this](long long at, const std::string &kept) {
        if (kept.empty() || at < 0) return false;
        auto now = bytes_at(at, kept.size());
        return now && *now != kept;
    };
    return differs(head_start_, head_) || differs(offset_ - static_cast<long long>(tail_.size()), tail_);
}

}  // namespace sensorlog::reading
