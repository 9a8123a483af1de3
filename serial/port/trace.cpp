/*
 * Records a port's traffic as text lines while passing the calls on to the wrapped port. Rate
 * changes, writes and breaks are logged before the call, reads and discards after it, once their
 * bytes are known; a failed call adds a "!" line with its reason. The ports sharing a file meet in
 * write_line, whose lock keeps their lines whole.
 */
#include "serial/port/trace.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace serial {

outcome::Result<std::shared_ptr<TraceFile>> TraceFile::open(const std::string &path) {
    outcome::Result<std::FILE *> file = open_regular_file(path);
    if (!file) return outcome::failure(file.reason());
    // The new object takes over the open file and closes it when the last port sharing it lets go.
    return std::shared_ptr<TraceFile>(new TraceFile(*file));
}

void TraceFile::write_line(const std::string &text) {
    std::lock_guard<std::mutex> hold(lock_);
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    // Flushed per line, so that the lines already written survive if the process dies.
    std::fflush(file_);
}

TracedPort::TracedPort(std::unique_ptr<Port> port, std::string label, std::shared_ptr<TraceFile> file)
    : port_(std::move(port)), label_(std::move(label)), file_(std::move(file)) {}

// The wall-clock time to the microsecond, then the port, the direction and
// the bytes.
void TracedPort::line(const std::string &direction, const uint8_t *bytes, size_t count, const std::string &note) {
    if (!file_) return;
    auto wall = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    // Only the part below a second: 42 microseconds past it prints as ".000042".
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count() % 1'000'000;
    // Stays empty if the local time cannot be had; the line is then written without its date.
    char stamp[32] = "";
    if (const std::tm *local = std::localtime(&seconds)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld ", static_cast<long long>(micros));
    std::string text = stamp + std::string(fraction) + label_ + " " + direction;
    for (size_t i = 0; i < count; i++) {
        // A space, two hex digits and the terminating NUL fill the four characters exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        text += hex;
    }
    if (!note.empty()) text += " (" + note + ")";
    file_->write_line(text);
}

outcome::Done TracedPort::noted(outcome::Done done) {
    if (!done) line("!", nullptr, 0, done.reason());
    return done;
}

outcome::Done TracedPort::set_rate(int bits_per_second) {
    line("rate " + std::to_string(bits_per_second) + " bit/s", nullptr, 0);
    return noted(port_->set_rate(bits_per_second));
}

outcome::Done TracedPort::write(const uint8_t *bytes, size_t count) {
    line(">", bytes, count);
    return noted(port_->write(bytes, count));
}

ReadResult TracedPort::read(uint8_t *bytes, size_t count, Micros deadline) {
    ReadResult result = port_->read(bytes, count, deadline);
    // A read that completes with no bytes leaves no line; one that ends otherwise is logged even
    // when empty.
    if (result.count > 0 || result.status != ReadStatus::Complete)
        line("<", bytes, result.count, result.whole ? "" : result.whole.reason());
    return result;
}

// One line for what a discard dropped, none when it dropped nothing.
outcome::Done TracedPort::discard_until_quiet(Micros quiet, Micros at_most, std::vector<uint8_t> *dropped) {
    // Collected locally because the caller may pass null, or a vector that already holds bytes,
    // which must not be logged again.
    std::vector<uint8_t> bytes;
    outcome::Done done = port_->discard_until_quiet(quiet, at_most, &bytes);
    // Logged before the outcome is checked, so bytes dropped ahead of a failure still appear,
    // followed by the failure's line.
    if (!bytes.empty()) line("<", bytes.data(), bytes.size(), "discarded");
    if (dropped != nullptr) dropped->insert(dropped->end(), bytes.begin(), bytes.end());
    return noted(std::move(done));
}

outcome::Done TracedPort::send_break(Micros duration) {
    line("break", nullptr, 0);
    return noted(port_->send_break(duration));
}

}  // namespace serial
