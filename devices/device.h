// A simulated 1-Wire slave. The bus handles the ROM layer (search, match,
// skip, read ROM) bit by bit; once the device is selected its function layer
// (the model) only sees whole bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/fault.h"
#include "rom/rom.h"

namespace devices {

using Rom = rom::Rom;

// The function layer of a device: what it answers after selection.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // A reset pulse on the line; the device waits for a ROM command again.
    virtual void on_reset() {}
    // The device has just been selected by match ROM or skip ROM.
    virtual void on_select() {}
    // The byte the device drives in the next 8 time slots (0xFF: it only listens).
    virtual uint8_t tx() { return 0xFF; }
    // The byte the line carried in those slots.
    virtual void rx(uint8_t /*line*/) {}
    // The master applied a program pulse while the device was selected.
    virtual void program_pulse() {}
};

// Settings every device has, whatever its function.
struct DeviceSettings {
    Rom rom{};
    int64_t present_from = 1;   // first pass (session of its adapter) it is on the bus
    int64_t present_until = 0;  // last pass it is on the bus; 0: no end
    int64_t mute_after = 0;     // last pass it answers its selection; 0: no end
    bool alarm = false;         // answers the alarm search
    FaultRule select_fails;     // selections (match or skip ROM) it ignores
    FaultRule echo_altered;     // bytes from the master it pulls low (counted over the bytes it only listens to)
    FaultRule block_short;      // block exchanges with it that the adapter cuts short
    uint64_t seed = 1;
};

struct Device {
    DeviceSettings settings;
    std::unique_ptr<DeviceModel> model;  // null: a device with no function layer
    FaultTrigger select_fault;
    FaultTrigger echo_fault;
    FaultTrigger block_fault;
};

}  // namespace devices
