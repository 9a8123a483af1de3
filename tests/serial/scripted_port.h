// A byte port that plays a script: each step is one byte the line must send
// and the chip's reply to it, if any. A reply can be read once its byte has
// been sent. Everything the line does is written down in order, so a test
// can compare what went over the line, and in which order bytes were sent
// and replies read. Time is virtual: a read with nothing to read jumps to
// its deadline.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "serial/chip_protocol.h"
#include "serial/port/port.h"

namespace scripted {

// A step's reply: a byte, none, or the port failing when the reply is read.
constexpr int NO_REPLY = -1;
constexpr int HANG_UP = -2;

struct Step {
    uint8_t out;
    int reply = NO_REPLY;
    int64_t late_us = 0;  // the reply is read this much later in virtual time
};

// What the test sees of a run.
struct Record {
    std::string transcript;   // "> C1 E1 | < CD | rate 9600 | ..." in order
    std::string mismatch;     // the first byte sent that the script did not expect
    int64_t now_us = 0;       // virtual time
    size_t unsent_steps = 0;  // steps never reached
    size_t bytes_out = 0;     // bytes written, and read
    size_t bytes_in = 0;
};

class ScriptedPort : public serial::Port {
public:
    ScriptedPort(std::vector<Step> script, Record &record);
    ~ScriptedPort() override;
    ScriptedPort(const ScriptedPort &) = delete;
    ScriptedPort &operator=(const ScriptedPort &) = delete;

    outcome::Done set_rate(int bits_per_second) override;
    outcome::Done write(const uint8_t *bytes, size_t count) override;
    serial::ReadResult read(uint8_t *bytes, size_t count, serial::Micros deadline) override;
    outcome::Done drain() override;
    outcome::Done flush_input() override;
    outcome::Done send_break(serial::Micros duration) override;
    serial::Micros now() const override { return record_.now_us; }
    void sleep(serial::Micros duration) override;

private:
    void note(const std::string &entry);

    std::deque<Step> script_;
    struct Readable {
        int reply;
        int64_t late_us;
    };
    std::deque<Readable> readable_;
    Record &record_;
    bool hung_up_ = false;
};

// The chip's bytes in its own names, for the scripts.
namespace chip = serial::chip;
constexpr uint8_t RESET = chip::CMD_RESET;  // a 1-Wire reset at standard speed
constexpr uint8_t TO_DATA = chip::MODE_DATA;
constexpr uint8_t TO_COMMAND = chip::MODE_COMMAND;
// The revision bits of the reset replies of the chip the scripts play.
constexpr uint8_t REVISION = 0x0C;
constexpr uint8_t RESET_REPLY = chip::RESET_REPLY.value | REVISION;
constexpr uint8_t PRESENCE = RESET_REPLY | chip::RESET_PRESENCE;
constexpr uint8_t ALARMING = RESET_REPLY | chip::RESET_ALARMING;
constexpr uint8_t NOTHING = RESET_REPLY | chip::RESET_NOTHING;
constexpr uint8_t PROGRAM_VOLTAGE = PRESENCE | chip::RESET_PROGRAM_VOLTAGE;
// A presence's bits without the reset reply's form.
constexpr uint8_t NO_RESET_REPLY = PRESENCE & ~chip::RESET_REPLY.mask;
// The reply of a pulse or strong pull-up, which the pulse end brings: the
// command's bits 7-2.
constexpr uint8_t pulse_reply(uint8_t command) { return command & chip::SINGLE_BIT_ECHO; }

// A 1-Wire reset at the speed given and its reply.
Step reset_step(int reply = PRESENCE, core::Speed speed = core::Speed::Standard);
// A data byte and the byte read: the one sent, unless given.
Step data_step(uint8_t byte);
Step data_step(uint8_t byte, int reply);
// A single-bit command and its reply with the bit read.
Step bit_step(int bit, int read, bool pullup_after = false, core::Speed speed = core::Speed::Standard);
// The pulse end, with the reply of the pulse that ran.
Step pulse_end(uint8_t pulse = chip::CMD_PULLUP_5V);
// The accelerator switched on or off (which also sets the speed): no reply.
Step accelerator(bool on, core::Speed speed = core::Speed::Standard);
// A parameter written, and its echo.
Step parameter_step(chip::Parameter parameter, uint8_t value);
// The rate read, answered with the code of reply_rate.
Step rate_read(int reply_rate);
// The rate written: its echo, at the new rate, goes unheard (or as given).
Step rate_write(int rate, int reply = NO_REPLY);

// The bytes of a master reset and of the configuration that follows at 9600
// bit/s, with the chip's replies; reset_reply is the 1-Wire reset's reply.
std::vector<Step> master_reset();
std::vector<Step> configuration(int reset_reply = PRESENCE);
// The rate read three times, which measures the link's round trip.
std::vector<Step> probes();
// The rate read three times at 115200 bit/s.
std::vector<Step> fast_probes();
// The same, each reply the time given late.
std::vector<Step> probes_late(std::initializer_list<int64_t> late_us);
std::vector<Step> fast_probes_late(std::initializer_list<int64_t> late_us);
// Switching to 115200 bit/s, confirmed.
std::vector<Step> rate_switch();
// A whole detection ending at 115200 bit/s.
std::vector<Step> setup(int reset_reply = PRESENCE);
// The set-up of a later session on a line in step: no round trips measured.
std::vector<Step> resumption(int reset_reply = PRESENCE);
// The transcript of the same.
std::string master_reset_transcript();

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b);

}  // namespace scripted
