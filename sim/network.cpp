#include "sim/network.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/memory_device.h"
#include "sim/sensor_device.h"

namespace wiresim {
namespace {

// What the driver keeps in a session's state area between search calls.
struct SearchState {
    uint32_t magic;
    uint8_t rom[8];
    int32_t last_discrepancy;
    int32_t last_family_discrepancy;
    int32_t last_device;
};
constexpr uint32_t SEARCH_MAGIC = 0x5EA4C400;

SearchState load_state(const void *area) {
    SearchState state{};
    std::memcpy(&state, area, sizeof state);
    if (state.magic != SEARCH_MAGIC) {
        state = SearchState{};
        state.magic = SEARCH_MAGIC;
    }
    return state;
}

void store_state(void *area, const SearchState &state) { std::memcpy(area, &state, sizeof state); }

void restart_search(SearchState &state) {
    state.last_discrepancy = 0;
    state.last_family_discrepancy = 0;
    state.last_device = 0;
}

std::unique_ptr<Device> make_device(const DeviceConfig &config, Clock &clock) {
    auto device = std::make_unique<Device>();
    device->settings = config.settings;
    device->select_fault = FaultTrigger(config.settings.select_fails, config.settings.seed * 3 + 1);
    device->echo_fault = FaultTrigger(config.settings.echo_altered, config.settings.seed * 3 + 2);
    device->block_fault = FaultTrigger(config.settings.block_short, config.settings.seed * 3 + 3);
    if (config.kind == DeviceKind::Sensor) device->model = std::make_unique<SensorDevice>(config.sensor, clock);
    if (config.kind == DeviceKind::Memory) device->model = std::make_unique<MemoryDevice>(config.memory);
    return device;
}

}  // namespace

Network::Network(const NetworkConfig &config, Clock &clock) : config_(config), clock_(clock) {
    for (const AdapterConfig &adapter_config : config_.adapters) {
        auto adapter = std::make_unique<Adapter>();
        adapter->config = adapter_config;
        for (const DeviceConfig &device : adapter_config.devices) adapter->devices.push_back(make_device(device, clock_));
        adapters_.push_back(std::move(adapter));
    }
}

Network::Adapter *Network::adapter_at(int port) {
    for (auto &adapter : adapters_)
        if (adapter->config.port == port) return adapter.get();
    return nullptr;
}

Network::Adapter *Network::ready(int32_t h) {
    auto it = sessions_.find(h);
    return it == sessions_.end() ? nullptr : it->second.adapter;
}

bool Network::unplugged(const Adapter &adapter) const {
    const AdapterConfig &config = adapter.config;
    if (config.unplug_after == 0 || adapter.openings <= config.unplug_after) return false;
    return config.unplug_for == 0 || adapter.openings <= config.unplug_after + config.unplug_for;
}

void Network::wait(int64_t us) {
    bus_time_us_ += us;
    if (!config_.bus_time) return;
    // Sleeps run to a deadline that moves by the modelled time, so the few
    // microseconds each sleep oversleeps are taken off the next one instead
    // of adding up; time spent idle between calls is not banked.
    int64_t now = clock_.now_us();
    bus_deadline_us_ = std::max(bus_deadline_us_, now - OVERSLEEP_CREDIT_US) + us;
    if (bus_deadline_us_ > now) clock_.sleep_us(bus_deadline_us_ - now);
}

void Network::charge(Adapter &adapter, int64_t extra_us) {
    int64_t slots = adapter.bus.slots() - adapter.charged_slots;
    int64_t resets = adapter.bus.resets() - adapter.charged_resets;
    adapter.charged_slots = adapter.bus.slots();
    adapter.charged_resets = adapter.bus.resets();
    wait(slots * SLOT_US + resets * RESET_US + extra_us);
}

int32_t Network::start_session(int16_t port_num, int16_t port_type) {
    if (config_.exit_after_openings > 0 && openings_ >= config_.exit_after_openings) {
        // Once it has found an adapter the program never returns on its own,
        // so ending the process here is the only way such a run can end.
        std::fflush(nullptr);
        std::exit(0);
    }
    ++openings_;
    if (port_type != PORT_TYPE_SERIAL || port_num < 1 || port_num > 255) return 0;
    for (const auto &entry : sessions_)
        if (entry.second.port == port_num && entry.second.port_held) return 0;  // port busy
    int32_t handle = (next_serial_++ << 8) | (PORT_TYPE_SERIAL << 4);
    sessions_[handle] = Session{nullptr, port_num, true};
    return handle;
}

int16_t Network::setup(int32_t h) {
    auto it = sessions_.find(h);
    if (it == sessions_.end() || !it->second.port_held) return 0;
    Session &session = it->second;
    if (session.adapter != nullptr) return 1;
    Adapter *adapter = adapter_at(session.port);
    if (adapter == nullptr || adapter->in_use) {
        wait(DETECT_TIMEOUT_US);
        return 0;
    }
    ++adapter->openings;
    if (unplugged(*adapter)) {
        wait(DETECT_TIMEOUT_US);
        return 0;
    }
    int64_t pass = ++adapter->passes;
    std::vector<Device *> present;
    for (auto &device : adapter->devices) {
        const DeviceSettings &settings = device->settings;
        if (pass >= settings.present_from && (settings.present_until == 0 || pass <= settings.present_until))
            present.push_back(device.get());
    }
    adapter->bus.attach(present, pass);
    adapter->in_use = true;
    adapter->level = 0;
    adapter->speed = 0;
    session.adapter = adapter;
    wait(SETUP_US);
    return 1;
}

int16_t Network::close(int32_t h) {
    auto it = sessions_.find(h);
    if (it == sessions_.end() || !it->second.port_held) return 0;
    it->second.port_held = false;
    if (it->second.adapter != nullptr) it->second.adapter->in_use = false;
    it->second.adapter = nullptr;
    return 1;
}

int16_t Network::end_session(int32_t h) {
    auto it = sessions_.find(h);
    if (it == sessions_.end()) return 0;
    if (it->second.adapter != nullptr) it->second.adapter->in_use = false;
    sessions_.erase(it);
    return 1;
}

int16_t Network::read_default_port(int16_t *port_num, int16_t *port_type) const {
    *port_num = static_cast<int16_t>(config_.default_port);
    *port_type = PORT_TYPE_SERIAL;
    return 1;
}

int16_t Network::touch_reset(int32_t h) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    bool presence = adapter->bus.reset();
    charge(*adapter);
    return presence ? 1 : 0;
}

int16_t Network::touch_bit(int32_t h, int16_t bit) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    int line = adapter->bus.touch_bit(bit & 1);
    charge(*adapter);
    return static_cast<int16_t>(line);
}

int16_t Network::touch_byte(int32_t h, int16_t byte) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    uint8_t line = adapter->bus.touch_byte(static_cast<uint8_t>(byte));
    charge(*adapter);
    return line;
}

int16_t Network::one_wire_com(int32_t h, int16_t op, int16_t speed) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    if (op == 0) adapter->speed = speed;
    return adapter->speed;
}

int16_t Network::one_wire_level(int32_t h, int16_t op, int16_t level, int16_t /*prime*/) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    if (op == 0) adapter->level = level;
    return adapter->level;
}

int16_t Network::program_pulse(int32_t h) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    if (!adapter->config.program_voltage) return 0;
    if (Device *device = adapter->bus.selected())
        if (device->model) device->model->program_pulse();
    charge(*adapter, PROGRAM_PULSE_US);
    return 1;
}

int16_t Network::search(int32_t h, void *area, int16_t first, int16_t do_reset, int16_t command) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    Bus &bus = adapter->bus;
    SearchState state = load_state(area);
    if (first) restart_search(state);
    bool found = false;
    if (!state.last_device && (!do_reset || bus.reset())) {
        bus.touch_byte(static_cast<uint8_t>(command));
        int last_zero = 0;
        int index = 0;
        for (; index < 64; index++) {
            int id_bit = bus.touch_bit(1);
            int complement = bus.touch_bit(1);
            if (id_bit && complement) break;  // no device is left on the search
            int direction;
            if (id_bit != complement) {
                direction = id_bit;
            } else {
                // A discrepancy: below the last one repeat the earlier choice,
                // at it take the 1 branch now, beyond it take 0 first.
                int number = index + 1;
                if (number < state.last_discrepancy)
                    direction = (state.rom[index / 8] >> (index % 8)) & 1;
                else
                    direction = number == state.last_discrepancy ? 1 : 0;
                if (direction == 0) {
                    last_zero = number;
                    if (last_zero < 9) state.last_family_discrepancy = last_zero;
                }
            }
            uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
            state.rom[index / 8] = direction ? (state.rom[index / 8] | mask) : (state.rom[index / 8] & ~mask);
            bus.touch_bit(direction);
        }
        if (index == 64) {
            found = true;
            state.last_discrepancy = last_zero;
            if (last_zero == 0) state.last_device = 1;
        }
    }
    if (!found) restart_search(state);
    store_state(area, state);
    charge(*adapter);
    return found ? 1 : 0;
}

int16_t Network::rom(int32_t h, void *area, int16_t *words) {
    if (ready(h) == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    if (words[0] == 0) {
        for (int i = 0; i < 8; i++) words[i] = state.rom[i];
    } else {
        for (int i = 0; i < 8; i++) state.rom[i] = static_cast<uint8_t>(words[i] & 0xFF);
        store_state(area, state);
    }
    return 1;
}

int16_t Network::family_search_setup(int32_t h, void *area, int16_t family) {
    if (ready(h) == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    std::memset(state.rom, 0, sizeof state.rom);
    state.rom[0] = static_cast<uint8_t>(family);
    state.last_discrepancy = 64;
    state.last_family_discrepancy = 0;
    state.last_device = 0;
    store_state(area, state);
    return 1;
}

int16_t Network::skip_family(int32_t h, void *area) {
    if (ready(h) == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    state.last_discrepancy = state.last_family_discrepancy;
    state.last_family_discrepancy = 0;
    if (state.last_discrepancy == 0) state.last_device = 1;
    store_state(area, state);
    return 1;
}

int16_t Network::access(int32_t h, void *area, bool overdrive, bool alarm_only) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    Bus &bus = adapter->bus;
    bool selected = false;
    if (bus.reset()) {
        bus.touch_byte(overdrive ? ROM_OVERDRIVE_MATCH : ROM_MATCH);
        for (uint8_t byte : state.rom) bus.touch_byte(byte);
        // The simulated adapter confirms a selection only when the addressed
        // device itself answered it.
        Device *device = bus.selected();
        selected = device != nullptr && std::memcmp(device->settings.rom.data(), state.rom, 8) == 0 &&
                   (!alarm_only || device->settings.alarm);
    }
    charge(*adapter);
    return selected ? 1 : 0;
}

int16_t Network::exchange(Adapter &adapter, uint8_t *buf, int16_t len) {
    if (len <= 0) return 0;
    Device *device = adapter.bus.selected();
    int16_t count = len;
    if (device != nullptr && device->block_fault.next()) count = static_cast<int16_t>(len / 2);
    for (int16_t i = 0; i < count; i++) buf[i] = adapter.bus.touch_byte(buf[i]);
    charge(adapter);
    return count;
}

int16_t Network::block_io(int32_t h, uint8_t *buf, int16_t len) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    if (!adapter->bus.reset()) {
        charge(*adapter);
        return 0;
    }
    return exchange(*adapter, buf, len);
}

int16_t Network::block_stream(int32_t h, uint8_t *buf, int16_t len) {
    Adapter *adapter = ready(h);
    if (adapter == nullptr) return INVALID_HANDLE;
    return exchange(*adapter, buf, len);
}

Device *Network::find_device(const Rom &rom) {
    for (const auto &adapter : adapters_)
        for (const auto &device : adapter->devices)
            if (device->settings.rom == rom) return device.get();
    return nullptr;
}

SensorDevice *Network::find_sensor(const Rom &rom) {
    Device *found = find_device(rom);
    return found == nullptr ? nullptr : dynamic_cast<SensorDevice *>(found->model.get());
}

MemoryDevice *Network::find_memory(const Rom &rom) {
    Device *found = find_device(rom);
    return found == nullptr ? nullptr : dynamic_cast<MemoryDevice *>(found->model.get());
}

}  // namespace wiresim
