// Cuts a stream of bytes into lines as they come, holding at most one line
// of the longest length kept: a longer line is cut there, the rest of it
// passed over up to its line end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sensorlog::reading {

// The longest line kept whole: 64 KiB.
constexpr std::size_t LONGEST_LINE = std::size_t{64} * 1024;

class LineReader {
public:
    // Receives each line without its line end; ending is "\n", "\r\n" or,
    // for a last line with none, ""; cut says the line was longer than
    // longest and text is its start.
    using Receiver = std::function<void(std::string_view text, std::string_view ending, bool cut)>;

    explicit LineReader(Receiver receiver, std::size_t longest = LONGEST_LINE)
        : receiver_(std::move(receiver)), longest_(longest) {}

    // Takes the next bytes of the stream.
    void feed(std::string_view bytes);
    // The stream ended: a last line without its line end is given as it is.
    void end();
    // Bytes held of a line whose end has not come yet.
    std::size_t pending() const { return line_.size(); }

private:
    void deliver(std::string_view ending);

    Receiver receiver_;
    std::size_t longest_;
    std::string line_;
    bool cut_ = false;
    bool last_cr_ = false;  // the last byte taken was a CR
};

}  // namespace sensorlog::reading
