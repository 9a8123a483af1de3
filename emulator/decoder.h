// The chip's command interpreter: what each byte the calibrated chip takes
// makes it do, in command and data mode, with its parameters, its 1-Wire
// speed and its rate. It only decodes: the bus action a byte asks for, its
// time and its reply are handed back as work, for the chip to do on the bus
// and to schedule.
#pragma once

#include <array>
#include <cstdint>

namespace emulator {

// What one byte makes the chip do, in modelled time: perhaps an action on
// the bus, its time, perhaps a reply, then perhaps a pull-up or pulse with a
// reply at its end.
struct Work {
    enum class Bus {
        None,
        Byte,          // eight time slots with value; the reply is the byte read
        Bit,           // one time slot writing value (0 or 1); the reply gets the bit sampled
        Search,        // four search positions with the choices in value; the reply is the accelerator's byte
        Reset,         // a reset pulse; the reply gets what the line showed
        ProgramPulse,  // the 12 V pulse, for the device the bus has selected
    };
    enum class Hold { None, Timed, UntilTerminated };

    Bus bus = Bus::None;
    uint8_t value = 0;
    int64_t us = 0;
    bool replies = false;
    uint8_t reply = 0;
    bool search_reply = false;  // the reply is a search accelerator byte's
    Hold hold = Hold::None;
    int64_t hold_us = 0;
    uint8_t hold_reply = 0;
};

// A decoded byte: nothing for the chip to do (a mode change, a search mode),
// a byte it ignores, the end of a pull-up or pulse held, or work.
struct Step {
    enum class Kind { Nothing, Ignored, Terminate, Perform };

    Kind kind = Kind::Nothing;
    Work work;
};

class Decoder {
public:
    Decoder() { power_up(); }

    // The state of power-up and of every master reset.
    void power_up();
    Step decode(uint8_t byte);

    // The host rate in bit/s; a rate write holds from its own reply on.
    int rate() const { return rate_; }
    bool data_mode() const { return mode_ == Mode::Data; }

private:
    enum class Mode { Command, Data };
    enum class Speed { Standard, Flexible, Overdrive };

    Step command(uint8_t byte);
    Work data_byte(uint8_t byte) const;
    Work single_bit(uint8_t byte) const;
    Work bus_reset() const;
    Work pulse(uint8_t byte);
    bool parameter(uint8_t byte, Work &work);
    void add_hold(Work &work, int parameter, uint8_t reply) const;
    int64_t slot_us() const;

    int rate_ = 0;
    Mode mode_ = Mode::Command;
    bool check_ = false;  // data mode: an E3 came, the next byte decides
    bool accelerator_ = false;
    bool armed_ = false;
    Speed speed_ = Speed::Standard;
    std::array<uint8_t, 8> values_{};  // value code of every parameter
};

}  // namespace emulator
