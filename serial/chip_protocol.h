// The serial adapter chip's protocol as pure functions over one table of
// codes and masks: command bytes, reply checks, the search accelerator's
// encoding, the doubled mode-switch byte, configuration and rate codes.
// Values marked "choice" are not the chip's documented behaviour but what
// this driver and the adapter emulator agreed on where the chip's document
// is unsure; a correction is one line here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/line.h"

namespace serial::chip {

// A reply is good when its bits under mask equal value.
struct Check {
    uint8_t mask;
    uint8_t value;
};
constexpr bool passes(uint8_t reply, Check check) { return (reply & check.mask) == check.value; }

// Mode switches: no reply.
constexpr uint8_t MODE_DATA = 0xE1;
constexpr uint8_t MODE_COMMAND = 0xE3;  // in data mode; doubled when it is meant as data

// Commands that carry the speed code SS in bits 3-2 (choice: 00 standard,
// 01 flexible, 10 overdrive). The chip keeps the speed of the last one for
// data mode (choice).
constexpr uint8_t SPEED_SHIFT = 2;
constexpr uint8_t CMD_RESET = 0xC1;           // 1 1 0 X SS 0 1
constexpr uint8_t CMD_SINGLE_BIT = 0x81;      // 1 0 0 V SS P 1, choice
constexpr uint8_t SINGLE_BIT_ONE = 0x10;      // V: a write-1 slot, which also reads
constexpr uint8_t SINGLE_BIT_PULLUP = 0x02;   // P: strong pull-up right after the slot
constexpr uint8_t CMD_ACCELERATOR_ON = 0xB1;  // 1 0 1 H SS 0 1, choice; no reply
constexpr uint8_t CMD_ACCELERATOR_OFF = 0xA1; // also sets the speed without touching the bus

// Pulses: 1 1 1 T 1 1 Q 1 (choice), disarmed (Q = 0); they last until
// CMD_PULSE_END with the durations set at set-up, then the pulse reply.
constexpr uint8_t CMD_PULLUP_5V = 0xED;
constexpr uint8_t CMD_PULSE_12V = 0xFD;
constexpr uint8_t CMD_PULSE_END = 0xF1;  // no reply of its own

// Replies.
constexpr Check RESET_REPLY = {0xC0, 0xC0};  // bits 7-6 = 11; the revision bits are never tested
constexpr uint8_t RESET_PROGRAM_VOLTAGE = 0x20;  // 12 V present at VPP
constexpr uint8_t RESET_BUS_MASK = 0x03;
constexpr uint8_t RESET_SHORTED = 0x00;
constexpr uint8_t RESET_PRESENCE = 0x01;
constexpr uint8_t RESET_ALARMING = 0x02;
constexpr uint8_t RESET_NOTHING = 0x03;
constexpr uint8_t SINGLE_BIT_SAMPLE = 0x01;  // bits 1-0 both carry the bit read (choice)
constexpr uint8_t SINGLE_BIT_ECHO = 0xFC;    // bits 7-2 echo the command (choice)
constexpr Check PULSE_REPLY = {0xE0, 0xE0};  // bits 7-5 = 111 (choice: bits 7-2 echo the command)
constexpr uint8_t WRITE_PARAMETER_ECHO = 0xFE;  // the write command with bit 0 cleared
constexpr Check READ_PARAMETER_REPLY = {0xF1, 0x00};  // 0 000 VVV 0
constexpr uint8_t PARAMETER_VALUE_MASK = 0x0E;

// Configuration parameters (bits 6-4 of a parameter command) and the value
// codes this driver sets.
enum class Parameter : uint8_t {
    PulldownSlew = 1,   // PDSRC
    ProgramPulse = 2,   // PPD, 12 V pulse duration
    PullupDuration = 3, // SPUD, 5 V strong pull-up duration
    Write1Low = 4,      // W1LT
    SampleOffset = 5,   // DSO/W0RT
    LoadThreshold = 6,
    Rate = 7,           // RBR, the host's bit rate
};
constexpr uint8_t SLEW_1_37_V_PER_US = 3;
constexpr uint8_t WRITE1_LOW_10_US = 2;
constexpr uint8_t SAMPLE_OFFSET_8_US = 5;
constexpr uint8_t DURATION_INFINITE = 7;  // a pulse or pull-up lasts until CMD_PULSE_END
constexpr uint8_t PROGRAM_PULSE_512_US = 4;
constexpr int PROGRAM_PULSE_US = 512;

// Host rates and their RBR codes.
constexpr int POWER_ON_RATE = 9600;
constexpr int MASTER_RESET_RATE = 4800;  // a 00h byte at this rate resets the chip
constexpr uint8_t MASTER_RESET_BYTE = 0x00;
struct RateCode {
    int bits_per_second;
    uint8_t code;
};
constexpr std::array<RateCode, 4> RATES = {{{9600, 0}, {19200, 1}, {57600, 2}, {115200, 3}}};

// Command bytes.
uint8_t speed_bits(core::Speed speed);
uint8_t reset_command(core::Speed speed);
uint8_t single_bit_command(int bit, bool pullup_after, core::Speed speed);
uint8_t accelerator_command(bool on, core::Speed speed);
uint8_t write_parameter(Parameter parameter, uint8_t value);
uint8_t read_parameter(Parameter parameter);

// Reply checks and decoding.
bool reset_reply_good(uint8_t reply);
core::ResetResult reset_bus_state(uint8_t reply);
bool program_voltage(uint8_t reply);
// A single-bit reply echoes its command in bits 7-2 and has the bit read in
// both bits 1-0; a write-0 slot reads 0.
bool single_bit_reply_good(uint8_t command, uint8_t reply);
int single_bit_value(uint8_t reply);
bool pulse_reply_good(uint8_t reply);
bool write_echo_good(uint8_t command, uint8_t reply);
// A data byte's reply: every bit written as 0 reads 0, since the master holds
// the line low for it.
bool data_reply_good(uint8_t sent, uint8_t reply);
// A search-accelerator reply: where devices disagreed (or none answered) and
// the host chose 1, the direction taken is 1.
bool accelerator_reply_good(uint8_t sent, uint8_t reply);
// The value code a read-parameter reply carries, or -1 when it is malformed.
int read_parameter_value(uint8_t reply);

// The RBR code of a host rate, or -1 when the chip has none.
int rate_code(int bits_per_second);

// Data bytes as sent in data mode: every E3 doubled.
std::vector<uint8_t> escape_data(const uint8_t *bytes, size_t count);

// The search accelerator: the 16 bytes that carry the directions to take
// where devices disagree, and the 16-byte reply decoded into the pass.
constexpr size_t ACCELERATOR_BYTES = 16;
using AcceleratorBlock = std::array<uint8_t, ACCELERATOR_BYTES>;
AcceleratorBlock encode_choices(const rom::Rom &choices);
core::SearchPass decode_search(const AcceleratorBlock &reply);

// Modelled chip work per byte, in microseconds, for read deadlines.
constexpr int RESET_WORK_US = 1100;
constexpr int DATA_BYTE_WORK_US = 480;
constexpr int ACCELERATOR_BYTE_WORK_US = 720;
constexpr int SINGLE_BIT_WORK_US = 60;

}  // namespace serial::chip
