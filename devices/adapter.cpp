/*
 * Simulates one adapter and the devices on its bus. The constructor makes all devices once; each
 * successful open() then attaches those due in that pass to bus_, which answers the later resets
 * and slots. Two separate outages exist: unplugged() counts openings, while away() goes by clock
 * time since construction. While shorted_ is set, the bus is bypassed and slots read 0.
 */
#include "devices/adapter.h"

#include "devices/memory_device.h"
#include "devices/sensor_device.h"

namespace devices {
namespace {

std::unique_ptr<Device> make_device(const DeviceConfig &config, Clock &clock) {
    auto device = std::make_unique<Device>();
    device->settings = config.settings;
    // The three triggers get distinct seeds, also across devices: seed 1 gives 4, 5 and 6, seed 2
    // gives 7, 8 and 9.
    device->select_fault = FaultTrigger(config.settings.select_fails, config.settings.seed * 3 + 1);
    device->echo_fault = FaultTrigger(config.settings.echo_altered, config.settings.seed * 3 + 2);
    device->block_fault = FaultTrigger(config.settings.block_short, config.settings.seed * 3 + 3);
    if (config.kind == DeviceKind::Sensor) device->model = std::make_unique<SensorDevice>(config.sensor, clock);
    if (config.kind == DeviceKind::Memory) device->model = std::make_unique<MemoryDevice>(config.memory);
    return device;
}

}  // namespace

SensorDevice *sensor_of(Device *device) {
    return device == nullptr ? nullptr : dynamic_cast<SensorDevice *>(device->model.get());
}

MemoryDevice *memory_of(Device *device) {
    return device == nullptr ? nullptr : dynamic_cast<MemoryDevice *>(device->model.get());
}

Adapter::Adapter(const AdapterConfig &config, Clock &clock)
    : config_(config), clock_(clock), made_at_us_(clock.now_us()) {
    for (const DeviceConfig &device : config_.devices) devices_.push_back(make_device(device, clock));
}

bool Adapter::away() const {
    if (config_.away_at_us == NEVER_AWAY) return false;
    int64_t since_start = clock_.now_us() - made_at_us_;
    if (since_start < config_.away_at_us) return false;
    // A length of 0 means away for good. Otherwise the end is exclusive: from 1000 for 500 covers
    // 1000 to 1499.
    return config_.away_for_us == 0 || since_start < config_.away_at_us + config_.away_for_us;
}

// Relies on open() having counted the current opening. With unplug_after 2 and unplug_for 3,
// openings 3, 4 and 5 fail and the sixth succeeds.
bool Adapter::unplugged() const {
    if (config_.unplug_after == 0 || openings_ <= config_.unplug_after) return false;
    return config_.unplug_for == 0 || openings_ <= config_.unplug_after + config_.unplug_for;
}

bool Adapter::open() {
    ++openings_;
    if (unplugged()) return false;
    // Only successful openings count as passes, so an unplugged spell doesn't shift present_from
    // and present_until.
    int64_t pass = ++passes_;
    std::vector<Device *> present;
    for (auto &device : devices_) {
        const DeviceSettings &settings = device->settings;
        if (pass >= settings.present_from && (settings.present_until == 0 || pass <= settings.present_until))
            present.push_back(device.get());
    }
    bus_.attach(present, pass);
    return true;
}

ResetAnswer Adapter::reset() {
    if (shorted_) return ResetAnswer::Shorted;
    if (!bus_.reset()) return ResetAnswer::NoPresence;
    return bus_.alarming() ? ResetAnswer::AlarmingPresence : ResetAnswer::Presence;
}

int Adapter::touch_bit(int bit) { return shorted_ ? 0 : bus_.touch_bit(bit); }

uint8_t Adapter::touch_byte(uint8_t byte) { return shorted_ ? 0 : bus_.touch_byte(byte); }

int Adapter::block_bytes(int count) {
    Device *device = bus_.selected();
    // The fault trigger is consulted only while a device is selected. Halving rounds down: 9 bytes
    // become 4, and 1 becomes 0.
    return device != nullptr && device->block_fault.next() ? count / 2 : count;
}

bool Adapter::program_pulse() {
    if (!config_.program_voltage) return false;
    Device *device = shorted_ ? nullptr : bus_.selected();
    if (device != nullptr && device->model) device->model->program_pulse();
    // True tells that the adapter has the voltage, even if the line is shorted or no device took
    // the pulse.
    return true;
}

// Looks through all configured devices, including those absent from the current pass; with
// duplicate ROM numbers the first one wins.
Device *Adapter::find_device(const Rom &rom) {
    for (const auto &device : devices_)
        if (device->settings.rom == rom) return device.get();
    return nullptr;
}

}  // namespace devices
