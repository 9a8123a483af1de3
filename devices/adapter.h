// One simulated adapter and the devices of its 1-Wire network: which of them
// are on the bus for each pass (opening of the adapter), and whether the
// adapter is plugged in. Both the simulated line and the serial adapter's
// emulator put their bus here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/bus.h"
#include "devices/clock.h"
#include "devices/config.h"
#include "devices/device.h"

namespace wiresim {

class SensorDevice;
class MemoryDevice;

// A device's sensor or memory model; null when it has none (or no device).
SensorDevice *sensor_of(Device *device);
MemoryDevice *memory_of(Device *device);

class Adapter {
public:
    Adapter(const AdapterConfig &config, Clock &clock);

    // A session starts on the adapter: counts the opening and, unless the
    // adapter is unplugged for it, begins the next pass with the devices
    // present on it on the bus. False when it is unplugged.
    bool open();
    Bus &bus() { return bus_; }
    const AdapterConfig &config() const { return config_; }
    int64_t openings() const { return openings_; }

    // The device with this ROM number (null if none), its sensor or memory
    // model (null if it is none).
    Device *find_device(const Rom &rom);
    SensorDevice *find_sensor(const Rom &rom) { return sensor_of(find_device(rom)); }
    MemoryDevice *find_memory(const Rom &rom) { return memory_of(find_device(rom)); }

private:
    bool unplugged() const;

    AdapterConfig config_;
    std::vector<std::unique_ptr<Device>> devices_;
    Bus bus_;
    int64_t openings_ = 0;
    int64_t passes_ = 0;
};

}  // namespace wiresim
