#include "tools/log/reading/line_reader.h"

namespace sensorlog::reading {

void LineReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t line_end = bytes.find('\n');
        std::string_view part = bytes.substr(0, line_end);
        if (!part.empty()) last_cr_ = part.back() == '\r';
        // One byte beyond the limit is held for the CR of a CR LF, which is
        // no part of the line.
        std::size_t room = longest_ + 1 - line_.size();
        if (part.size() > room) {
            cut_ = true;
            part = part.substr(0, room);
        }
        line_.append(part);
        if (line_end == std::string_view::npos) return;
        bytes.remove_prefix(line_end + 1);
        bool crlf = last_cr_;
        if (crlf && !cut_) line_.pop_back();
        deliver(crlf ? "\r\n" : "\n");
    }
}

void LineReader::end() {
    if (!line_.empty()) deliver("");
}

void LineReader::deliver(std::string_view ending) {
    if (line_.size() > longest_) {
        line_.resize(longest_);
        cut_ = true;
    }
    receiver_(line_, ending, cut_);
    line_.clear();
    cut_ = false;
    last_cr_ = false;
}

}  // namespace sensorlog::reading
