/*
 * Runs a small state machine for each attached device, one time slot at a time. A reset puts the
 * devices in the ROM command phase; the eight bits that follow choose search, match, read or skip,
 * and a match or skip leads on to the function phase, where whole bytes are exchanged with the
 * device's model. In each slot drive collects what the devices put on the line, then observe moves
 * them on according to the level that resulted.
 */
#include "devices/bus.h"

namespace devices {

void Bus::attach(const std::vector<Device *> &devices, int64_t pass) {
    // New entries start Idle, so the devices ignore slots until the first reset of the pass.
    slaves_.clear();
    for (Device *device : devices) slaves_.push_back(Slave{device});
    pass_ = pass;
}

bool Bus::reset() {
    ++resets_;
    for (Slave &slave : slaves_) {
        slave.phase = Phase::RomCommand;
        slave.bit = 0;
        slave.rx = 0;
        if (slave.device->model) slave.device->model->on_reset();
    }
    return !slaves_.empty();
}

int Bus::touch_bit(int bit) {
    ++slots_;
    int line = bit ? 1 : 0;
    // All devices must drive before the first one observes: observe advances the bit position that
    // drive reads, and each device has to see the combined level.
    for (Slave &slave : slaves_) line &= drive(slave);
    for (Slave &slave : slaves_) observe(slave, line);
    return line;
}

uint8_t Bus::touch_byte(uint8_t byte) {
    uint8_t result = 0;
    for (int i = 0; i < 8; i++) result |= static_cast<uint8_t>(touch_bit((byte >> i) & 1) << i);
    return result;
}

bool Bus::alarming() const {
    for (const Slave &slave : slaves_)
        if (slave.device->settings.alarm) return true;
    return false;
}

// A device chosen by match ROM goes before one chosen by skip ROM. When skip ROM selected several,
// the first one attached is returned.
Device *Bus::selected() const {
    for (const Slave &slave : slaves_)
        if (slave.phase == Phase::Function && !slave.skip) return slave.device;
    for (const Slave &slave : slaves_)
        if (slave.phase == Phase::Function) return slave.device;
    return nullptr;
}

int Bus::drive(Slave &slave) {
    switch (slave.phase) {
        // Each ROM bit takes three slots: the bit, its complement, and the master's choice. At
        // position 7, 7 % 3 = 1 and 7 / 3 = 2, so the complement of ROM bit 2 is sent. Devices
        // that differ in a bit pull both of its first two slots low.
        case Phase::Search: {
            int step = slave.bit % 3;
            int own = rom::rom_bit(slave.device->settings.rom, slave.bit / 3);
            if (step == 0) return own;
            if (step == 1) return own ^ 1;
            return 1;
        }
        case Phase::ReadRom:
            return rom::rom_bit(slave.device->settings.rom, slave.bit);
        case Phase::Function:
            if (!slave.device->model) return 1;
            // The model is asked for its byte once, in the first slot, and the byte is then sent
            // from tx over all eight slots.
            if (slave.bit == 0) {
                slave.tx = slave.device->model->tx();
                // A device that alters an echo pulls the line low through a
                // whole byte it should only listen to.
                if (slave.tx == 0xFF && slave.device->echo_fault.next()) slave.tx = 0x00;
            }
            return (slave.tx >> slave.bit) & 1;
        default:
            return 1;
    }
}

void Bus::observe(Slave &slave, int line) {
    switch (slave.phase) {
        case Phase::RomCommand:
            slave.rx |= static_cast<uint8_t>(line << slave.bit);
            if (++slave.bit == 8) rom_command(slave, slave.rx);
            break;
        case Phase::Search:
            // In the third slot of each bit the master says which branch it
            // takes; a device on the other branch drops out until the next reset.
            if (slave.bit % 3 == 2 && line != rom::rom_bit(slave.device->settings.rom, slave.bit / 3)) {
                slave.phase = Phase::Idle;
                break;
            }
            // All 64 bits matched after 192 slots; the device then waits for a reset, as a search
            // doesn't select it.
            if (++slave.bit == 64 * 3) slave.phase = Phase::Idle;
            break;
        case Phase::Match:
            if (line != rom::rom_bit(slave.device->settings.rom, slave.bit)) {
                slave.phase = Phase::Idle;
                break;
            }
            if (++slave.bit == 64) enter_function(slave);
            break;
        case Phase::ReadRom:
            if (++slave.bit == 64) slave.phase = Phase::Idle;
            break;
        case Phase::Function:
            if (!slave.device->model) break;
            // The model receives the line level and not the master's bit, so zeros that a device
            // drives show up in the received byte too.
            slave.rx |= static_cast<uint8_t>(line << slave.bit);
            if (++slave.bit == 8) {
                slave.device->model->rx(slave.rx);
                slave.bit = 0;
                slave.rx = 0;
            }
            break;
        case Phase::Idle:
            break;
    }
}

void Bus::rom_command(Slave &slave, uint8_t command) {
    slave.bit = 0;
    slave.rx = 0;
    slave.skip = false;
    switch (command) {
        case rom::ROM_ALARM_SEARCH:
            slave.phase = slave.device->settings.alarm ? Phase::Search : Phase::Idle;
            break;
        case rom::ROM_SEARCH:
            slave.phase = Phase::Search;
            break;
        case rom::ROM_MATCH:
        case rom::ROM_OVERDRIVE_MATCH:
            slave.phase = Phase::Match;
            break;
        case rom::ROM_SKIP:
        case rom::ROM_OVERDRIVE_SKIP:
            slave.skip = true;
            enter_function(slave);
            break;
        case rom::ROM_READ:
            slave.phase = Phase::ReadRom;
            break;
        default:
            slave.phase = Phase::Idle;
            break;
    }
}

// Muting applies only here, so a muted device still answers resets, searches and read ROM. With
// mute_after 2 it can't be selected from pass 3 on, and its select_fault trigger isn't advanced
// then.
void Bus::enter_function(Slave &slave) const {
    Device &device = *slave.device;
    slave.bit = 0;
    slave.rx = 0;
    bool muted = device.settings.mute_after > 0 && pass_ > device.settings.mute_after;
    if (muted || device.select_fault.next()) {
        slave.phase = Phase::Idle;
        return;
    }
    slave.phase = Phase::Function;
    if (device.model) device.model->on_select();
}

}  // namespace devices
