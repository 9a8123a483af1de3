// The simulated line: the driver core's ports and lines over the simulated
// adapters, with the time a standard-speed bus takes.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/line.h"
#include "devices/adapter.h"
#include "devices/clock.h"
#include "devices/config.h"

namespace sim {

// Standard-speed bus timing, in microseconds.
constexpr int64_t RESET_US = 960;
constexpr int64_t SLOT_US = 70;
constexpr int64_t PROGRAM_PULSE_US = 500;
// Starting and setting up a session on an adapter, and giving up on a port
// where no adapter answers.
constexpr int64_t SETUP_US = 30'000;
constexpr int64_t DETECT_TIMEOUT_US = 150'000;
// How far behind the clock the sleeping deadline may fall before the time
// behind counts as idle rather than as oversleep to make up.
constexpr int64_t OVERSLEEP_CREDIT_US = 200;

// Sleeps for modelled time (unless bus time is off) and adds it up.
class BusTimer {
public:
    BusTimer(devices::Clock &clock, bool sleeps) : clock_(clock), sleeps_(sleeps) {}
    void wait(int64_t us);
    int64_t total_us() const { return total_us_; }

private:
    devices::Clock &clock_;
    bool sleeps_;
    int64_t total_us_ = 0;
    int64_t deadline_us_ = 0;
};

// Every serial port with a simulated adapter, and the ports without one.
class SimPorts : public core::Ports {
public:
    SimPorts(const devices::NetworkConfig &config, devices::Clock &clock);

    std::unique_ptr<core::Line> open(int port) override;
    int default_port() const override { return config_.default_port; }

    devices::Adapter *adapter_at(int port);
    devices::Device *find_device(const devices::Rom &rom);
    int64_t openings() const { return openings_; }
    int64_t bus_time_us() const { return timer_.total_us(); }

private:
    friend class SimLine;

    devices::NetworkConfig config_;
    devices::Clock &clock_;
    BusTimer timer_;
    std::vector<std::unique_ptr<devices::Adapter>> adapters_;
    std::set<int> held_;  // ports a line is open on
    int64_t openings_ = 0;
};

// A session's line on one port: the adapter's bus, one slot at a time. While
// the adapter is away every operation fails, and the session goes on where it
// was once the adapter is back, as a serial adapter's does.
class SimLine : public core::Line {
public:
    SimLine(SimPorts &ports, int port, devices::Adapter *adapter);
    ~SimLine() override;
    SimLine(const SimLine &) = delete;
    SimLine &operator=(const SimLine &) = delete;

    bool setup() override;
    core::ResetResult reset() override;
    int touch_bit(int bit, bool pullup_after) override;
    int touch_block(uint8_t *bytes, int count) override;
    // Made of time slots as the core makes them, each waited for once at its end.
    int touch_byte(uint8_t byte, bool pullup_after) override;
    bool send_unaltered(const uint8_t *bytes, int count) override;
    bool search_pass(const core::Rom &choices, core::SearchPass &pass) override;
    bool select(const uint8_t *bytes, int count) override;
    core::StepResult search_step(bool reset_first, uint8_t command, const core::Rom &choices,
                                 core::SearchPass &pass) override;
    bool set_level(core::Level level) override;
    bool program_pulse() override;
    bool set_speed(core::Speed speed) override;

private:
    // Charges the bus time of a whole operation once, at its end, however
    // many slots and resets it is made of: one wait for a driver call rather
    // than one for every bit.
    class OneWait {
    public:
        explicit OneWait(SimLine &line) : line_(line) { ++line_.waits_held_; }
        ~OneWait() {
            if (--line_.waits_held_ == 0) line_.charge();
        }
        OneWait(const OneWait &) = delete;
        OneWait &operator=(const OneWait &) = delete;

    private:
        SimLine &line_;
    };

    // Sleeps for the bus time used since the last charge, unless an
    // operation holds the wait for its end.
    void charge(int64_t extra_us = 0);

    SimPorts &ports_;
    int port_;
    devices::Adapter *adapter_;      // null: no adapter on this port
    bool attached_ = false;  // the adapter answered this session's set-up
    int64_t charged_slots_ = 0;
    int64_t charged_resets_ = 0;
    int waits_held_ = 0;  // operations under way that wait once at their end
};

}  // namespace sim
