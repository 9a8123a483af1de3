// Where the chip's document is unsure, the serial driver and the adapter
// emulator each make a choice in a table of their own, kept apart so that
// the emulator checks the driver independently. Each case pairs one choice
// of the driver with the emulator's: a choice changed on one side only fails
// here and names itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "emulator/chip_codes.h"
#include "serial/chip_protocol.h"

namespace {

namespace chip = serial::chip;

using core::Speed;

// One shared choice: the name printed on failure, and a check without arguments that is true while
// the driver and the emulator agree.
struct Agreement {
    const char *choice;
    std::function<bool()> agree;
};

// Lets a check cover every speed code, since the speed changes bits inside the command byte; the
// first speed that fails ends it.
bool every_speed(const std::function<bool(Speed)> &check) {
    for (Speed speed : {Speed::Standard, Speed::Flexible, Speed::Overdrive})
        if (!check(speed)) return false;
    return true;
}

// Masks before it shifts, so the other command bits drop out and different commands can be
// compared by speed: the flexible reset 0xC5 gives 1.
int emulator_speed(uint8_t command) { return (command & emulator::SPEED_FIELD) >> emulator::SPEED_SHIFT; }

// The emulator's reply to a single-bit command that read bit.
uint8_t emulated_bit_reply(uint8_t command, int bit) {
    // BIT_SAMPLED fills both low bits for a 1 and leaves both clear for a 0: command 0x91 is
    // answered by 0x93 or 0x90.
    return static_cast<uint8_t>((command & emulator::ECHO_BITS) | (bit ? emulator::BIT_SAMPLED : 0));
}

// The lambdas run only when the test calls them; building the table compares nothing. Where a row
// joins several comparisons with &&, the first that differs fails the whole row under its one
// name.
const Agreement AGREEMENTS[] = {
    {"mode switches", [] { return chip::MODE_DATA == emulator::DATA_MODE && chip::MODE_COMMAND == emulator::COMMAND_MODE; }},
    {"the pulse end", [] { return chip::CMD_PULSE_END == emulator::TERMINATE_PULSE; }},
    {"the calibration byte is a standard-speed reset",
     [] { return chip::reset_command(Speed::Standard) == emulator::CALIBRATION_BYTE; }},
    {"the master reset byte", [] { return chip::MASTER_RESET_BYTE == emulator::MASTER_RESET_BYTE; }},
    {"speed codes: 00 standard, 01 flexible, 10 overdrive",
     [] {
         // The driver's command is read with the emulator's mask and held to literal codes, so a
         // change of the codes made alike on both sides fails here too.
         return emulator_speed(chip::reset_command(Speed::Standard)) == 0 &&
                emulator_speed(chip::reset_command(Speed::Flexible)) == 1 &&
                emulator_speed(chip::reset_command(Speed::Overdrive)) == 2 && chip::SPEED_SHIFT == emulator::SPEED_SHIFT;
     }},
    {"the reset command's layout",
     [] { return every_speed([](Speed s) { return emulator::BUS_RESET.matches(chip::reset_command(s)); }); }},
    {"the single-bit command's layout, value and pull-up bits",
     [] {
         // Tries all twelve commands: three speeds, two bit values, pull-up on and off.
         return every_speed([](Speed s) {
             for (int bit : {0, 1})
                 for (bool pullup : {false, true}) {
                     uint8_t command = chip::single_bit_command(bit, pullup, s);
                     // Comparing the masked bit with 0 makes it a bool, so it can be held against
                     // bit and pullup wherever the bit sits in the byte.
                     if (!emulator::SINGLE_BIT.matches(command) || ((command & emulator::BIT_VALUE) != 0) != (bit == 1) ||
                         ((command & emulator::BIT_PULLUP) != 0) != pullup)
                         return false;
                 }
             return true;
         });
     }},
    {"the search accelerator's layout and its on bit",
     [] {
         // On and off must both fit the emulator's layout and differ in its on bit. The speed is
         // held against the driver's own reset command, which the speed codes row ties to fixed
         // numbers.
         return every_speed([](Speed s) {
             uint8_t on = chip::accelerator_command(true, s);
             uint8_t off = chip::accelerator_command(false, s);
             return emulator::SEARCH_MODE.matches(on) && emulator::SEARCH_MODE.matches(off) &&
                    (on & emulator::ACCELERATOR_ON) != 0 && (off & emulator::ACCELERATOR_ON) == 0 &&
                    emulator_speed(on) == emulator_speed(chip::reset_command(s));
         });
     }},
    {"the pulse commands' layout: 5 V pull-up and 12 V pulse, disarmed",
     [] {
         // Both pulses share one layout, and the program bit tells them apart: 0xED and 0xFD
         // differ in bit 4 alone. The arm bit must be clear in both.
         return emulator::PULSE.matches(chip::CMD_PULLUP_5V) && emulator::PULSE.matches(chip::CMD_PULSE_12V) &&
                (chip::CMD_PULLUP_5V & emulator::PULSE_PROGRAM) == 0 && (chip::CMD_PULSE_12V & emulator::PULSE_PROGRAM) != 0 &&
                (chip::CMD_PULLUP_5V & emulator::PULSE_ARM) == 0 && (chip::CMD_PULSE_12V & emulator::PULSE_ARM) == 0;
     }},
    {"single-bit replies: the echo in bits 7-2, the bit read in bits 1-0",
     [] {
         return every_speed([](Speed s) {
             for (int bit : {0, 1}) {
                 // A read is sent as a write of 1, so the command is the same for both values of
                 // bit and the reply alone tells them apart.
                 uint8_t command = chip::single_bit_command(1, false, s);
                 uint8_t reply = emulated_bit_reply(command, bit);
                 // A round trip: the driver must accept the reply the emulator forms and get back
                 // the bit that went in.
                 if (!chip::single_bit_reply_good(command, reply) || chip::single_bit_value(reply) != bit) return false;
             }
             // The masks are compared as well, because a driver that ignored one echo bit would
             // still accept every reply tried above.
             return chip::SINGLE_BIT_ECHO == emulator::ECHO_BITS;
         });
     }},
    {"pulse replies: the echo of the command, and the reply of a pull-up ended after a bit",
     [] {
         // The echo comes back with its two low bits cleared, so 0xED is answered by 0xEC and 0xFD
         // by 0xFC.
         return chip::pulse_reply_good(chip::CMD_PULLUP_5V & emulator::ECHO_BITS) &&
                chip::pulse_reply_good(chip::CMD_PULSE_12V & emulator::ECHO_BITS) &&
                chip::pulse_reply_good(emulator::PULLUP_END_REPLY);
     }},
    {"the reset reply's form and its 12 V bit",
     [] {
         // The reply must pass with the 12 V bit clear and with it set, since that bit reports the
         // adapter's supply and is no part of the reply's form.
         return chip::reset_reply_good(emulator::RESET_REPLY) && chip::RESET_PROGRAM_VOLTAGE == emulator::RESET_VPP &&
                chip::reset_reply_good(emulator::RESET_REPLY | emulator::RESET_VPP);
     }},
    {"the reset reply's bus states",
     [] {
         return chip::RESET_SHORTED == emulator::SHORTED && chip::RESET_PRESENCE == emulator::PRESENCE &&
                chip::RESET_ALARMING == emulator::ALARMING_PRESENCE && chip::RESET_NOTHING == emulator::NO_PRESENCE;
     }},
    {"a write-parameter command's echo", [] { return chip::WRITE_PARAMETER_ECHO == emulator::WRITE_ECHO; }},
    {"parameter codes",
     [] {
         return static_cast<int>(chip::Parameter::PulldownSlew) == emulator::PDSRC &&
                static_cast<int>(chip::Parameter::ProgramPulse) == emulator::PPD &&
                static_cast<int>(chip::Parameter::PullupDuration) == emulator::SPUD &&
                static_cast<int>(chip::Parameter::Write1Low) == emulator::W1LT &&
                static_cast<int>(chip::Parameter::SampleOffset) == emulator::DSO &&
                static_cast<int>(chip::Parameter::LoadThreshold) == emulator::LOAD &&
                static_cast<int>(chip::Parameter::Rate) == emulator::RBR;
     }},
    {"the infinite duration's value code", [] { return chip::DURATION_INFINITE == emulator::INFINITE_VALUE; }},
    {"host rates and their codes",
     [] {
         // Goes through the driver's rates and looks each code up in the emulator's table. A code
         // the emulator lacks makes at() throw, which fails the test instead of reading past the
         // end.
         for (const chip::RateCode &rate : chip::RATES)
             if (emulator::RATES.at(rate.code) != rate.bits_per_second) return false;
         return chip::POWER_ON_RATE == emulator::POWER_ON_RATE;
     }},
    {"the program pulse's length at set-up",
     [] { return emulator::PPD_US.at(chip::PROGRAM_PULSE_512_US) == chip::PROGRAM_PULSE_US; }},
};

TEST(ChipChoices, TheDriverAndTheEmulatorMakeTheSameChoices) {
    // EXPECT rather than ASSERT, so one run names every choice that differs and not just the
    // first.
    for (const Agreement &agreement : AGREEMENTS) EXPECT_TRUE(agreement.agree()) << agreement.choice;
}

}  // namespace
