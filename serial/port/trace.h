// A byte port that writes every exchange to a trace file: one line each with
// the time, the COM port, the direction (> sent, < received) and the bytes
// in hex, and a line for each rate change, break and failure.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "serial/port/port.h"

namespace serial {

class TraceFile;

// The trace file, opened once and shared by every port that writes to it (a
// port opened again after an unplug goes on in the same file). Only a regular
// file is taken: a symbolic link is not followed, and a folder, a device or a
// FIFO is refused without waiting for a reader. Lines are appended; a new
// file gets mode 0644 (less the umask) and is not inherited by programs this
// process starts.
class TraceFile {
public:
    // The file, or why not, in the system's words where it has them.
    static outcome::Result<std::shared_ptr<TraceFile>> open(const std::string &path);

    // The reasons that are this driver's own rather than the system's.
    static constexpr const char *SYMBOLIC_LINK = "Is a symbolic link";
    static constexpr const char *FOLDER = "Is a directory";
    static constexpr const char *NOT_REGULAR = "Not a regular file";

    ~TraceFile() { std::fclose(file_); }
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // Appends text and a line end, at once for every port that shares the file.
    void write_line(const std::string &text);

private:
    explicit TraceFile(std::FILE *file) : file_(file) {}

    std::mutex lock_;
    std::FILE *file_;
};

// Opens path for appending, as a regular file only (the system's half of
// TraceFile::open); fails, with the reason, for anything else.
outcome::Result<std::FILE *> open_regular_file(const std::string &path);

class TracedPort : public Port {
public:
    // Writes to file; without one (null) the port works untraced.
    TracedPort(std::unique_ptr<Port> port, std::string label, std::shared_ptr<TraceFile> file);

    outcome::Done set_rate(int bits_per_second) override;
    outcome::Done write(const uint8_t *bytes, size_t count) override;
    ReadResult read(uint8_t *bytes, size_t count, Micros deadline) override;
    outcome::Done drain() override { return port_->drain(); }
    outcome::Done flush_input() override { return port_->flush_input(); }
    outcome::Done discard_until_quiet(Micros quiet, Micros at_most, std::vector<uint8_t> *dropped) override;
    outcome::Done send_break(Micros duration) override;
    bool changes_rate() const override { return port_->changes_rate(); }
    bool raises_lines() const override { return port_->raises_lines(); }
    Micros now() const override { return port_->now(); }
    void sleep(Micros duration) override { port_->sleep(duration); }

private:
    void line(const std::string &direction, const uint8_t *bytes, size_t count, const std::string &note = "");
    // A line for a call that failed; done as it is.
    outcome::Done noted(outcome::Done done);

    std::unique_ptr<Port> port_;
    std::string label_;
    std::shared_ptr<TraceFile> file_;
};

}  // namespace serial
