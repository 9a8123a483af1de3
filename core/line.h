// The 1-Wire master line under the driver core: what one adapter can do on
// its bus. The core builds every driver call from these operations; each kind
// of adapter (the simulated network, the serial adapter chip) provides a line.
// Only reset, time slots, level, pulse and speed are required: bytes, blocks
// and search passes fall back to time slots unless a line does them faster.
#pragma once

#include <cstdint>
#include <memory>

#include "rom/rom.h"
#include "wire/driver_values.h"

namespace core {

// The ROM number, as the rom vocabulary defines it.
using Rom = rom::Rom;

// A real device's ROM number ends in the CRC8 of its first seven bytes, and
// no family has the code 00, which is what a shorted line reads. Anything
// else a search pass reads is a pass the line spoilt.
bool rom_checks_out(const Rom &rom);

// What a reset pulse found on the line; Failed when the adapter gave no
// answer at all.
enum class ResetResult { NoPresence, Presence, AlarmingPresence, Shorted, Failed };

// How one search step ended: a pass made (complete or not), no device
// answered the reset, or the adapter failed.
enum class StepResult { Done, NoPresence, Failed };

enum class Speed : int16_t { Standard = 0, Flexible = 1, Overdrive = 2 };

// Line levels as the driver's level call numbers them.
enum class Level : int16_t {
    Normal = DRIVER_LEVEL_NORMAL,
    StrongPullup = DRIVER_LEVEL_STRONG_PULLUP,
    Break = DRIVER_LEVEL_BREAK,
    Program = DRIVER_LEVEL_PROGRAM,
};

// One search pass after the search command: at each of the 64 ROM positions
// the line reads the bit and its complement and writes the direction taken.
struct SearchPass {
    Rom rom{};        // the direction taken at each position: the ROM found when complete
    Rom conflicts{};  // 1 where devices disagreed or none answered
    bool complete = false;  // some device answered at every position
};

class Line {
public:
    virtual ~Line() = default;

    // Detects the adapter and brings it to standard speed and normal level.
    // False when no adapter answered as it should.
    virtual bool setup() = 0;

    virtual ResetResult reset() = 0;
    // One time slot: writes bit (1 releases the line, so that devices can pull
    // it low) and returns the level read, or -1 when the adapter failed. With
    // pullup_after the line goes to strong pull-up right after the slot.
    virtual int touch_bit(int bit, bool pullup_after) = 0;
    // Eight slots, least significant bit first: the byte read, or -1.
    virtual int touch_byte(uint8_t byte, bool pullup_after);
    // Touches count bytes, overwriting each with the byte read: the number of
    // bytes exchanged, or -1 when the adapter failed.
    virtual int touch_block(uint8_t *bytes, int count);
    // Sends the core's own command bytes (a ROM command with its ROM number)
    // and tells whether the line carried every one unaltered. By default one
    // byte at a time, stopping at the first altered one; a line whose
    // adapter pays for every answer awaited may send them as one block.
    virtual bool send_unaltered(const uint8_t *bytes, int count);
    // The 64 positions of a search, after its command byte has been sent;
    // choices gives the direction to take where devices disagree. False when
    // the adapter failed.
    virtual bool search_pass(const Rom &choices, SearchPass &pass);

    // A selection: a reset that must find a device, then the core's own
    // command bytes, each carried unaltered. By default reset() and then
    // send_unaltered(); a line whose adapter pays for every answer awaited
    // sends both at once and checks them from the one reply.
    virtual bool select(const uint8_t *bytes, int count);
    // One search step: a reset first when reset_first (one without presence
    // ends the step), the search command, then the pass. By default reset(),
    // the command and search_pass() one after another.
    virtual StepResult search_step(bool reset_first, uint8_t command, const Rom &choices, SearchPass &pass);

    // Normal, strong pull-up (held until the level is set back to normal),
    // break or program level, at once. False when the line cannot.
    virtual bool set_level(Level level) = 0;
    // The 12 V program pulse: false when the adapter has no programming
    // voltage or failed.
    virtual bool program_pulse() = 0;
    virtual bool set_speed(Speed speed) = 0;
};

// The driver's ports: opens a line on a driver port number.
class Ports {
public:
    virtual ~Ports() = default;
    // Claims driver port number port for one session: null when it cannot be
    // opened (no such port, busy). The port is released when the line is
    // destroyed. The core opens only ports of the serial port type.
    virtual std::unique_ptr<Line> open(int port) = 0;
    // Takes back the line of a session on port that has ended. By default it
    // is destroyed, which releases the port; a kind of adapter may keep it
    // for the port's next session.
    virtual void release(int port, std::unique_ptr<Line> line) { (void)port, line.reset(); }
    // The port number the driver reports as its default (of the serial port type).
    virtual int default_port() const = 0;
};

}  // namespace core
