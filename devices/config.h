// The network description: every adapter and the devices on its bus, read
// from a small TOML file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/memory_device.h"
#include "devices/sensor_device.h"
#include "outcome/outcome.h"

namespace devices {

enum class DeviceKind { Plain, Sensor, Memory };

// An adapter's away_at when it is never taken away.
constexpr int64_t NEVER_AWAY = -1;

struct DeviceConfig {
    DeviceKind kind = DeviceKind::Plain;
    DeviceSettings settings;
    SensorSettings sensor;
    MemorySettings memory;
};

struct AdapterConfig {
    int port = 0;                     // driver port number (COM number), 1 to 255
    int64_t unplug_after = 0;         // openings it answers before it goes away; 0: it never does
    int64_t unplug_for = 0;           // openings it then stays away; 0: for good
    int64_t away_at_us = NEVER_AWAY;  // when it stops answering, from the simulation's start
    int64_t away_for_us = 0;          // how long it then answers nothing; 0: for good
    bool program_voltage = true;      // can apply program pulses
    std::vector<DeviceConfig> devices;
    // An adapter's [adapter.serial] table describes the serial side in front
    // of it, which only the adapter emulator reads (see config_reader.h).
};

struct NetworkConfig {
    bool bus_time = true;             // bus, set-up and detection take their real time
    bool virtual_time = false;        // the world and the program's waits on a simulated clock, not the machine's
    std::string wait_log;             // in virtual time, a file that gets a line for every wait of the program
    int64_t exit_after_openings = 0;  // the process ends at the next opening after this many; 0: never
    int default_port = 1;             // what the driver reports as its default port
    std::vector<AdapterConfig> adapters;
};

// The network used when no file is named: an adapter on COM3 with the sensor
// A2 01 02 03 04 05 06 82 and the device 28 11 22 33 44 55 66 56.
extern const char *const DEFAULT_NETWORK;

// Parses a description: the network, or "<source>:<line>: <what is wrong>".
// An adapter's [adapter.serial] table must be a table, and is passed over.
outcome::Result<NetworkConfig> parse_network(const std::string &text, const std::string &source);
// Reads and parses a file, as above; "<path>: cannot be read" when it cannot be.
outcome::Result<NetworkConfig> load_network(const std::string &path);

}  // namespace devices
