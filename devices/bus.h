// The 1-Wire line of one adapter: a wired AND of the master and every device
// present, driven one time slot at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/device.h"
#include "rom/rom.h"

namespace devices {

class Bus {
public:
    // The devices on the line this pass; the bus does not own them.
    void attach(const std::vector<Device *> &devices, int64_t pass);

    // Reset pulse: true when at least one device answered with presence.
    bool reset();
    // One time slot: the master writes bit (1 releases the line, so the
    // devices can pull it low); returns the line's level.
    int touch_bit(int bit);
    uint8_t touch_byte(uint8_t byte);

    // True when a device on the line this pass answers the alarm search.
    bool alarming() const;
    // The device that the last match or skip ROM selected, or null.
    Device *selected() const;
    // Time slots and resets since the bus was made, for the bus-time model.
    int64_t slots() const { return slots_; }
    int64_t resets() const { return resets_; }

private:
    enum class Phase { Idle, RomCommand, Search, Match, ReadRom, Function };
    struct Slave {
        Device *device;
        Phase phase = Phase::Idle;
        int bit = 0;          // bit position within the current phase
        uint8_t rx = 0;       // bits received of the current byte
        uint8_t tx = 0xFF;    // byte being driven in the function layer
        bool skip = false;    // selected by skip ROM rather than match ROM
    };

    int drive(Slave &slave);
    void observe(Slave &slave, int line);
    void rom_command(Slave &slave, uint8_t command);
    void enter_function(Slave &slave) const;

    std::vector<Slave> slaves_;
    int64_t pass_ = 1;
    int64_t slots_ = 0;
    int64_t resets_ = 0;
};

}  // namespace devices
