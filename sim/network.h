// One simulated 1-Wire installation: serial ports with adapters, each with a
// bus of devices, answering the driver library's calls through the driver
// core. Every fault knob and counter belongs to the instance.
#pragma once

#include <cstdint>

#include "core/driver_core.h"
#include "devices/clock.h"
#include "devices/config.h"
#include "sim/sim_line.h"

namespace wiresim {

class Network : public onewire::DriverCore {
public:
    explicit Network(const NetworkConfig &config, Clock &clock = system_clock());

    // For tests: the device with this ROM number (null if none), its sensor
    // or memory model (null if it is none), session openings counted so far
    // and the bus time modelled.
    Device *find_device(const Rom &rom) { return sim_ports().find_device(rom); }
    SensorDevice *find_sensor(const Rom &rom) { return sensor_of(find_device(rom)); }
    MemoryDevice *find_memory(const Rom &rom) { return memory_of(find_device(rom)); }
    int64_t openings() { return sim_ports().openings(); }
    int64_t bus_time_us() { return sim_ports().bus_time_us(); }

private:
    SimPorts &sim_ports() { return static_cast<SimPorts &>(ports()); }
};

}  // namespace wiresim
