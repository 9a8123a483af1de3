// A byte port that writes every exchange to a trace file: one line each with
// the time, the COM port, the direction (> sent, < received) and the bytes
// in hex, and a line for each rate change, break and failure.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "serial/port.h"

namespace serial {

class TracedPort : public Port {
public:
    // Appends to the file at path; without it (it cannot be opened) the port
    // works untraced.
    TracedPort(std::unique_ptr<Port> port, std::string label, const std::string &path);
    ~TracedPort() override;
    TracedPort(const TracedPort &) = delete;
    TracedPort &operator=(const TracedPort &) = delete;

    bool set_rate(int bits_per_second) override;
    bool write(const uint8_t *bytes, size_t count) override;
    ReadResult read(uint8_t *bytes, size_t count, Micros deadline) override;
    bool drain() override { return port_->drain(); }
    bool flush_input() override { return port_->flush_input(); }
    bool discard_until_quiet(Micros quiet, Micros at_most, std::vector<uint8_t> *dropped) override;
    bool send_break(Micros duration) override;
    Micros now() const override { return port_->now(); }
    void sleep(Micros duration) override { port_->sleep(duration); }
    const std::string &error() const override { return port_->error(); }

private:
    void line(const char *direction, const uint8_t *bytes, size_t count, const std::string &note = "");
    bool note_failure(bool ok);

    std::unique_ptr<Port> port_;
    std::string label_;
    std::FILE *file_;
};

}  // namespace serial
