// The serial adapter chip's codes, masks and timings, in one table. Where the
// chip's documentation is unsure the value is a choice shared with the serial
// driver, marked "choice:"; a correction is then one line here.
#pragma once

#include <array>
#include <cstdint>

namespace emulator {

// Host rates in bit/s, by the value code of the rate parameter (codes 4-7
// repeat 0-3). The chip starts at the first after power-up and master reset.
constexpr std::array<int, 4> RATES = {9600, 19200, 57600, 115200};
constexpr int POWER_ON_RATE = 9600;
// A UART character: start bit, 8 data bits, stop bit.
constexpr int CHARACTER_BITS = 10;

// Master reset: a 00h byte sent at a rate below the chip's (the host uses
// 4800 bit/s) holds the line low where a stop bit belongs. Choice: a
// pseudo-terminal carries no break, so this is the only way.
constexpr uint8_t MASTER_RESET_BYTE = 0x00;
// The byte that calibrates the chip after a master reset or power-up; any
// other byte before it is ignored. It has no reply and does nothing on the bus.
constexpr uint8_t CALIBRATION_BYTE = 0xC1;
// Choice: a chip waiting for its calibration byte takes a master reset byte
// as another master reset, or, with uncalibrated_low_rate = "calibration", as
// its calibration, so that the C1 that follows is a 1-Wire reset with its
// reply. Other bytes at another rate stay garbage either way.
// Power-up (the port's lines rising, with power_up_ms) leaves the chip as a
// master reset does; choice: it first ignores every byte for power_up_ms.

// Whole-byte commands.
constexpr uint8_t DATA_MODE = 0xE1;        // command mode -> data mode
constexpr uint8_t COMMAND_MODE = 0xE3;     // data mode -> command mode; doubled, one data byte E3
constexpr uint8_t TERMINATE_PULSE = 0xF1;  // ends a pull-up or pulse of infinite duration

// Command patterns: a byte is the command when (byte & mask) == value.
struct Pattern {
    uint8_t mask;
    uint8_t value;
    constexpr bool matches(uint8_t byte) const { return (byte & mask) == value; }
};
constexpr Pattern SINGLE_BIT{0xE1, 0x81};   // 1 0 0 V SS P 1 (choice: layout)
constexpr Pattern SEARCH_MODE{0xE3, 0xA1};  // 1 0 1 H SS 0 1 (choice: layout)
constexpr Pattern BUS_RESET{0xE3, 0xC1};    // 1 1 0 X SS 0 1 (choice: layout)
constexpr Pattern PULSE{0xED, 0xED};        // 1 1 1 T 1 1 Q 1 (choice: layout)
constexpr Pattern PARAMETER{0x81, 0x01};    // 0 ZZZ VVV 1: write ZZZ = VVV; ZZZ = 000: read VVV

// Fields inside commands.
constexpr uint8_t SPEED_FIELD = 0x0C;  // SS: 00 standard, 01 flexible, 10 overdrive, 11 standard (choice)
constexpr int SPEED_SHIFT = 2;
constexpr uint8_t BIT_VALUE = 0x10;       // V: the write slot's value
constexpr uint8_t BIT_PULLUP = 0x02;      // P: strong pull-up right after the slot
constexpr uint8_t ACCELERATOR_ON = 0x10;  // H
constexpr uint8_t PULSE_PROGRAM = 0x10;   // T: 12 V program pulse (else 5 V pull-up)
constexpr uint8_t PULSE_ARM = 0x02;       // Q: a pull-up after every data byte from now on
constexpr int PARAMETER_SHIFT = 4;        // ZZZ
constexpr int VALUE_SHIFT = 1;            // VVV
constexpr uint8_t FIELD3 = 0x07;

// Parameter codes, and the value code each has at power-up (choice: 000 for
// all, as their power-on values are not documented; a driver sets them).
enum Parameter : int { PDSRC = 1, PPD = 2, SPUD = 3, W1LT = 4, DSO = 5, LOAD = 6, RBR = 7 };
constexpr uint8_t POWER_ON_VALUE = 0;
// Value code 111 of PPD and SPUD: until the host sends TERMINATE_PULSE.
constexpr uint8_t INFINITE_VALUE = 7;

// Replies.
constexpr uint8_t RESET_REPLY = 0xCC;    // bits 7-6 = 11, bits 4-2 = revision 011 (choice: revision)
constexpr uint8_t RESET_VPP = 0x20;      // bit 5: 12 V present (the adapter's program_voltage)
enum BusState : uint8_t { SHORTED = 0, PRESENCE = 1, ALARMING_PRESENCE = 2, NO_PRESENCE = 3 };  // bits 1-0 (choice)
constexpr uint8_t ECHO_BITS = 0xFC;      // single bit and pulse replies: bits 7-2 echo the command (choice)
constexpr uint8_t BIT_SAMPLED = 0x03;    // single bit reply: bits 1-0 both the bit sampled (choice)
constexpr uint8_t WRITE_ECHO = 0xFE;     // write parameter reply: the command with bit 0 cleared
// Pulse reply at the end of a pull-up that did not start with a pulse
// command (after a single bit or an armed data byte) (choice).
constexpr uint8_t PULLUP_END_REPLY = 0xEC;

// What a byte becomes between host and chip at different rates (choice:
// fixed, so tests see the same garbage). Towards the chip bit 0 is cleared,
// so garbage is never a command, nor E3, in either mode; towards the host the
// reply is never a valid reset, bit, pulse or parameter reply.
constexpr uint8_t GARBLE_IN = 0x5A;
constexpr uint8_t GARBLE_IN_CLEAR = 0x01;
constexpr uint8_t GARBLE_OUT = 0x5A;
// A corrupted reply has bits 7 and 0 flipped: every reply check of the
// driver (bits 7-6 of reset replies, the equal bits 1-0 of bit replies, echo
// bits, CRCs of data) sees it.
constexpr uint8_t CORRUPTION = 0x81;
// A corrupted search accelerator reply (search_reply_corrupted) has bit 7
// flipped: the direction taken at its fourth ROM position, as one spoilt bit
// on the line gives. Its discrepancy bits stay: a complete pass still reads
// as complete, with a wrong ROM number, unless the bit is r'63 with d63 set
// (a failed pass and a complete one trade places there).
constexpr uint8_t SEARCH_CORRUPTION = 0x80;
// Or, with the fault made to spoil the path, the discrepancy bit of the
// same ROM position: the ROM number stays valid, and the search's next step
// takes the wrong way (a discrepancy where there was none repeats a device,
// one lost skips the devices behind it).
constexpr uint8_t SEARCH_PATH_CORRUPTION = 0x40;

// Timing, in microseconds.
constexpr int64_t SLOT_US = 60;             // standard speed; flexible: see flexible_slot_us
constexpr int64_t OVERDRIVE_SLOT_US = 10;
constexpr int64_t RESET_US = 1100;          // standard and flexible
constexpr int64_t OVERDRIVE_RESET_US = 140;
constexpr int DATA_SLOTS = 8;
constexpr int ACCELERATOR_SLOTS = 12;       // per host byte: 4 ROM positions of 3 slots
// PPD and SPUD durations by value code (INFINITE_VALUE: until TERMINATE_PULSE).
// Choice: SPUD's "do not use" code 110 lasts as 111's finite neighbour, 1048 ms.
constexpr std::array<int64_t, 8> PPD_US = {32, 64, 128, 256, 512, 1024, 2048, 0};
constexpr std::array<int64_t, 8> SPUD_US = {16'400, 65'500, 131'000, 262'000, 524'000, 1'048'000, 1'048'000, 0};

}  // namespace emulator
