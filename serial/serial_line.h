// The 1-Wire master line of the serial adapter chip, over a byte port: set-up
// and detection, the host rate, command and data mode, pacing within the
// chip's buffer, blocks, search passes with the chip's search accelerator,
// strong pull-up and program pulse.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/line.h"
#include "serial/chip_protocol.h"
#include "serial/port.h"

namespace serial {

// The chip holds one byte it executes and one that waits; a byte sent while
// both are taken is lost. The line keeps at most this many bytes in it.
constexpr size_t CHIP_BUFFER = 2;
// A host character: start bit, 8 data bits, stop bit.
constexpr int CHARACTER_BITS = 10;
// How long a reply may take beyond the chip's modelled work.
constexpr Micros REPLY_MARGIN_US = 250'000;
// Master reset: the break, the wait after the reset byte at 4800 bit/s
// before the host changes its rate again, and the wait after the
// calibration byte (whatever arrives in it is dropped).
constexpr Micros BREAK_US = 2'000;
constexpr Micros RATE_SETTLE_US = 20'000;
constexpr Micros CALIBRATION_WAIT_US = 5'000;
constexpr int DEFAULT_RATE = 115200;

class SerialLine : public onewire::Line {
public:
    // rate: the host rate to use after detection (9600, 19200, 57600 or 115200).
    SerialLine(std::unique_ptr<Port> port, int rate);

    bool setup() override;
    bool alive() const override { return !dead_; }
    onewire::ResetResult reset() override;
    int touch_bit(int bit, bool pullup_after) override;
    int touch_byte(uint8_t byte, bool pullup_after) override;
    int touch_block(uint8_t *bytes, int count) override;
    bool send_unaltered(const uint8_t *bytes, int count) override;
    bool search_pass(const onewire::Rom &choices, onewire::SearchPass &pass) override;
    bool set_level(onewire::Level level) override;
    bool program_pulse() override;
    bool set_speed(onewire::Speed speed) override;

    // The host rate in use.
    int rate() const { return rate_; }

private:
    enum class Mode { Command, Data };
    // One byte of an exchange: whether the chip answers it, and its work.
    struct Out {
        uint8_t byte;
        bool replies;
        int work_us;
    };

    // Queue bytes for the next run(), switching the chip's mode on the way
    // when the byte needs the other one.
    void command(uint8_t byte, bool replies, int work_us = 0);
    void data(uint8_t byte, int work_us);
    // Sends the queued bytes within the chip's buffer and reads the count
    // replies they bring. False (and the line dead) when the adapter failed.
    bool run(uint8_t *replies, size_t count);
    bool send(size_t from, size_t to);
    bool quick(const Out &out) const;
    bool dead();  // marks the line dead; returns false

    bool master_reset();
    bool configure();
    bool switch_rate(int rate);
    bool end_pullup();
    int data_work_us() const;

    std::unique_ptr<Port> port_;
    int wanted_rate_;
    int rate_ = chip::POWER_ON_RATE;
    Mode mode_ = Mode::Command;
    onewire::Speed speed_ = onewire::Speed::Standard;
    bool pullup_ = false;          // a strong pull-up runs until the pulse-end command
    bool program_voltage_ = false; // the last reset reply showed 12 V
    bool dead_ = false;
    bool set_up_ = false;  // the chip was detected and set up in this session
    std::vector<Out> out_;
};

}  // namespace serial
