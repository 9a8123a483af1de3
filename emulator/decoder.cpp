/*
 * Turns each byte into a step by way of the current mode, and keeps the settings that one command
 * leaves for later ones. In data mode a byte becomes bus work unless it is part of an E3 sequence;
 * otherwise it is matched against the command codes. The helpers fill in a work record with its
 * bus action, modelled time and reply, and may add a pull-up or pulse after it. Speed,
 * accelerator, arming and parameter values persist between bytes, so the same data byte can give
 * different work depending on what came before it.
 */
#include "emulator/decoder.h"

#include "emulator/chip_codes.h"

namespace emulator {
namespace {

int field(uint8_t byte, int shift) { return (byte >> shift) & FIELD3; }

Step perform(const Work &work) { return Step{Step::Kind::Perform, work}; }

}  // namespace

void Decoder::power_up() {
    rate_ = POWER_ON_RATE;
    mode_ = Mode::Command;
    check_ = false;
    accelerator_ = false;
    armed_ = false;
    speed_ = Speed::Standard;
    values_.fill(POWER_ON_VALUE);
}

Step Decoder::decode(uint8_t byte) {
    if (mode_ == Mode::Data) {
        if (check_) {
            // E3 then a byte other than E3: command mode, and that byte is a command.
            check_ = false;
            if (byte != COMMAND_MODE) {
                mode_ = Mode::Command;
                return command(byte);
            }
        } else if (byte == COMMAND_MODE) {
            check_ = true;
            return Step{};
        }
        // Plain bytes and the second of two E3s both land here, so E3 E3 yields one data byte E3,
        // while E3 C1 leaves data mode and resets the bus.
        return perform(data_byte(byte));
    }
    return command(byte);
}

// The order of the pattern tests does not matter: a parameter has bit 7 clear, and the others
// differ in bits 7-5 (100, 101, 110, 111).
Step Decoder::command(uint8_t byte) {
    auto speed_of = [](uint8_t code) {
        int ss = (code & SPEED_FIELD) >> SPEED_SHIFT;
        return ss == 1 ? Speed::Flexible : ss == 2 ? Speed::Overdrive : Speed::Standard;
    };
    if (byte == DATA_MODE) {
        mode_ = Mode::Data;
        return Step{};
    }
    if (byte == COMMAND_MODE) return Step{};
    if (byte == TERMINATE_PULSE) return Step{Step::Kind::Terminate, Work{}};
    Work work;
    if (PARAMETER.matches(byte)) {
        if (!parameter(byte, work)) return Step{Step::Kind::Ignored, Work{}};
    } else if (SINGLE_BIT.matches(byte)) {
        // The speed must be stored before the work is built, as the slot time is computed from it;
        // it also stays in force for later data bytes.
        speed_ = speed_of(byte);
        work = single_bit(byte);
    } else if (SEARCH_MODE.matches(byte)) {
        speed_ = speed_of(byte);
        accelerator_ = (byte & ACCELERATOR_ON) != 0;
        return Step{};
    } else if (BUS_RESET.matches(byte)) {
        speed_ = speed_of(byte);
        work = bus_reset();
    } else if (PULSE.matches(byte)) {
        work = pulse(byte);
    } else {
        return Step{Step::Kind::Ignored, Work{}};
    }
    return perform(work);
}

Work Decoder::data_byte(uint8_t byte) const {
    Work work;
    work.value = byte;
    work.replies = true;
    if (accelerator_) {
        work.bus = Work::Bus::Search;
        work.us = ACCELERATOR_SLOTS * slot_us();
        work.search_reply = true;
    } else {
        work.bus = Work::Bus::Byte;
        work.us = DATA_SLOTS * slot_us();
    }
    // The hold's length comes from SPUD as it stands now, not as it stood when the pulse command
    // armed it.
    if (armed_) add_hold(work, SPUD, PULLUP_END_REPLY);
    return work;
}

Work Decoder::single_bit(uint8_t byte) const {
    Work work;
    work.bus = Work::Bus::Bit;
    work.value = (byte & BIT_VALUE) != 0 ? 1 : 0;
    work.us = slot_us();
    work.replies = true;
    work.reply = static_cast<uint8_t>(byte & ECHO_BITS);
    if ((byte & BIT_PULLUP) != 0) add_hold(work, SPUD, PULLUP_END_REPLY);
    return work;
}

Work Decoder::bus_reset() const {
    Work work;
    work.bus = Work::Bus::Reset;
    work.us = speed_ == Speed::Overdrive ? OVERDRIVE_RESET_US : RESET_US;
    work.replies = true;
    work.reply = RESET_REPLY;
    return work;
}

Work Decoder::pulse(uint8_t byte) {
    // Every pulse command rewrites the arming, so EF arms the pull-up and a later ED disarms it.
    armed_ = (byte & PULSE_ARM) != 0;
    bool program = (byte & PULSE_PROGRAM) != 0;
    Work work;
    if (program) work.bus = Work::Bus::ProgramPulse;
    // The work's own reply stays off: a pulse answers only when its hold ends, for example ED with
    // EC.
    add_hold(work, program ? PPD : SPUD, static_cast<uint8_t>(byte & ECHO_BITS));
    return work;
}

bool Decoder::parameter(uint8_t byte, Work &work) {
    int code = field(byte, PARAMETER_SHIFT);
    int value = field(byte, VALUE_SHIFT);
    work.replies = true;
    if (code == 0) {
        // 01h ends up here and is reported as ignored, so the reply flag set above goes no
        // further.
        if (value == 0) return false;  // reads a parameter that does not exist
        work.reply = static_cast<uint8_t>(values_[value] << VALUE_SHIFT);
        return true;
    }
    values_[code] = static_cast<uint8_t>(value);
    // A new rate holds from this reply on: the host hears it only once it has switched.
    if (code == RBR) rate_ = RATES[value % RATES.size()];
    work.reply = static_cast<uint8_t>(byte & WRITE_ECHO);
    return true;
}

// A pull-up (SPUD) or program pulse (PPD) after the work, ending in reply.
void Decoder::add_hold(Work &work, int parameter, uint8_t reply) const {
    // Stored values come from a three-bit field, so they stay within the eight-entry duration
    // tables.
    uint8_t value = values_[parameter];
    work.hold = value == INFINITE_VALUE ? Work::Hold::UntilTerminated : Work::Hold::Timed;
    work.hold_us = parameter == PPD ? PPD_US[value] : SPUD_US[value];
    work.hold_reply = reply;
}

// Standard and overdrive slots are fixed; a flexible slot grows by a
// microsecond per value code of the write-1 low time and of the sample
// offset (8-15 us, 3-10 us): 60 to 74 us.
int64_t Decoder::slot_us() const {
    switch (speed_) {
        case Speed::Overdrive: return OVERDRIVE_SLOT_US;
        case Speed::Flexible: return SLOT_US + values_[W1LT] + values_[DSO];
        case Speed::Standard: break;
    }
    return SLOT_US;
}

}  // namespace emulator
