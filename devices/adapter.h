// One simulated adapter and the devices of its 1-Wire network: which of them
// are on the bus for each pass (opening of the adapter), whether the adapter
// is plugged in or away, and the rules of the line the devices see. Both the
// simulated line and the serial adapter's emulator drive their bus here and
// only here, so that both apply the same rules.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/bus.h"
#include "devices/clock.h"
#include "devices/config.h"
#include "devices/device.h"

namespace devices {

class SensorDevice;
class MemoryDevice;

// A device's sensor or memory model; null when it has none (or no device).
SensorDevice *sensor_of(Device *device);
MemoryDevice *memory_of(Device *device);

// What a reset pulse shows on the line.
enum class ResetAnswer { NoPresence, Presence, AlarmingPresence, Shorted };

class Adapter {
public:
    Adapter(const AdapterConfig &config, Clock &clock);

    // A session starts on the adapter: counts the opening and, unless the
    // adapter is unplugged for it, begins the next pass with the devices
    // present on it on the bus. False when it is unplugged.
    bool open();
    const AdapterConfig &config() const { return config_; }
    int64_t openings() const { return openings_; }
    // True while the adapter answers nothing at all, sessions open or not:
    // from away_at after the adapter was made, for away_for (for good when
    // that is 0), on the clock the devices see. The simulated line keeps to
    // it; the emulator, which unplugs by its serial table, does not ask.
    bool away() const;

    // The line shorted: resets answer Shorted and every slot reads 0, and no
    // device sees any of it.
    void set_shorted(bool shorted) { shorted_ = shorted; }

    // A reset pulse: a presence when some device on the bus answered it,
    // alarming when one of them answers the alarm search.
    ResetAnswer reset();
    // One time slot: the master writes bit (1 releases the line, so that the
    // devices can pull it low); the line's level. Eight of them for a byte,
    // least significant bit first.
    int touch_bit(int bit);
    uint8_t touch_byte(uint8_t byte);
    // A block exchange of count bytes: how many of them go over the line. A
    // selected device that cuts block exchanges short lets half through.
    int block_bytes(int count);
    // The 12 V program pulse: false when the adapter has no programming
    // voltage. It programs the device the last match or skip ROM selected.
    bool program_pulse();
    // Time slots and resets since the adapter was made, for the bus-time model.
    int64_t slots() const { return bus_.slots(); }
    int64_t resets() const { return bus_.resets(); }

    // The device with this ROM number (null if none), its sensor or memory
    // model (null if it is none).
    Device *find_device(const Rom &rom);
    SensorDevice *find_sensor(const Rom &rom) { return sensor_of(find_device(rom)); }
    MemoryDevice *find_memory(const Rom &rom) { return memory_of(find_device(rom)); }

private:
    bool unplugged() const;

    AdapterConfig config_;
    Clock &clock_;
    int64_t made_at_us_;  // the simulation's start, as far as this adapter knows
    std::vector<std::unique_ptr<Device>> devices_;
    Bus bus_;
    int64_t openings_ = 0;
    int64_t passes_ = 0;
    bool shorted_ = false;
};

}  // namespace devices
