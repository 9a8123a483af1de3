// The network description: every adapter and the devices on its bus, read
// from a small TOML file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/memory_device.h"
#include "devices/sensor_device.h"

namespace wiresim {

enum class DeviceKind { Plain, Sensor, Memory };

struct DeviceConfig {
    DeviceKind kind = DeviceKind::Plain;
    DeviceSettings settings;
    SensorSettings sensor;
    MemorySettings memory;
};

// What a chip waiting for its calibration byte makes of a master reset byte
// (00h at a lower rate than its own): another master reset, or its calibration.
enum class UncalibratedLowRate { Reset, Calibration };

// The serial side of an adapter: what the adapter emulator puts between its
// pseudo-terminal and the network. The simulated network itself ignores it.
struct SerialConfig {
    bool chip = true;                     // false: no chip behind the port, the terminal stays silent
    int64_t unplug_after_detections = 0;  // detections it answers before it is unplugged at the next master reset; 0: never
    int64_t unplug_after_replies = 0;     // reply bytes it makes before it is unplugged; 0: never
    double replug_after_s = 0.0;          // seconds until it is plugged in again, on a new terminal; 0: never
    bool shorted = false;                 // the 1-Wire line is shorted: resets answer shorted, every slot reads 0
    int64_t reply_delay_us = 0;           // a slow chip: every reply comes this much later
    FaultRule reply_corrupted;            // reply bytes sent with bits flipped
    FaultRule reply_dropped;              // reply bytes never sent
    FaultRule search_reply_corrupted;     // search accelerator reply bytes sent with one direction bit flipped
    uint64_t seed = 1;                    // seeds the faults given as a probability and the link's jitter
    int latency_ms = 0;                   // the link hands replies over only on ticks this far apart; 0: at once
    int latency_jitter_ms = 0;            // each tick comes up to this much late (at most latency_ms)
    UncalibratedLowRate uncalibrated_low_rate = UncalibratedLowRate::Reset;
    int64_t power_up_ms = 0;              // powered by the port's lines: deaf this long after they rise; 0: own power
};

struct AdapterConfig {
    int port = 0;                 // driver port number (COM number), 1 to 255
    int64_t unplug_after = 0;     // openings it answers before it goes away; 0: it never does
    int64_t unplug_for = 0;       // openings it then stays away; 0: for good
    bool program_voltage = true;  // can apply program pulses
    std::vector<DeviceConfig> devices;
    SerialConfig serial;
};

struct NetworkConfig {
    bool bus_time = true;             // bus, set-up and detection take their real time
    int64_t exit_after_openings = 0;  // the process ends at the next opening after this many; 0: never
    int default_port = 1;             // what the driver reports as its default port
    std::vector<AdapterConfig> adapters;
};

// The network used when no file is named: an adapter on COM3 with the sensor
// A2 01 02 03 04 05 06 82 and the device 28 11 22 33 44 55 66 56.
extern const char *const DEFAULT_NETWORK;

// Parses a description. On success returns true; otherwise error holds
// "<source>:<line>: <what is wrong>" and config is left empty.
bool parse_network(const std::string &text, const std::string &source, NetworkConfig &config, std::string &error);
// Reads and parses a file, as above.
bool load_network(const std::string &path, NetworkConfig &config, std::string &error);

}  // namespace wiresim
