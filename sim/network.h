// One simulated 1-Wire installation: serial ports with adapters, each with a
// bus of devices, answering the driver library's calls through the driver
// core. Every fault knob and counter belongs to the instance.
#pragma once

#include <cstdint>

#include "core/driver_core.h"
#include "devices/clock.h"
#include "devices/config.h"
#include "sim/sim_line.h"

namespace sim {

class Network : public core::DriverCore {
public:
    explicit Network(const devices::NetworkConfig &config, devices::Clock &clock = devices::system_clock());

    // For tests: the device with this ROM number (null if none), its sensor
    // or memory model (null if it is none), session openings counted so far
    // and the bus time modelled.
    devices::Device *find_device(const devices::Rom &rom) { return sim_ports().find_device(rom); }
    devices::SensorDevice *find_sensor(const devices::Rom &rom) { return devices::sensor_of(find_device(rom)); }
    devices::MemoryDevice *find_memory(const devices::Rom &rom) { return devices::memory_of(find_device(rom)); }
    int64_t openings() { return sim_ports().openings(); }
    int64_t bus_time_us() { return sim_ports().bus_time_us(); }

private:
    SimPorts &sim_ports() { return static_cast<SimPorts &>(ports()); }
};

}  // namespace sim
