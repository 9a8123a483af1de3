// One simulated 1-Wire installation: serial ports with adapters, each with a
// bus of devices, answering the driver library's calls. Every fault knob and
// counter belongs to the instance.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/config.h"
#include "sim/memory_device.h"

namespace wiresim {

// Standard-speed bus timing, in microseconds.
constexpr int64_t RESET_US = 960;
constexpr int64_t SLOT_US = 70;
constexpr int64_t PROGRAM_PULSE_US = 500;
// Starting and setting up a session on an adapter, and giving up on a port
// where no adapter answers.
constexpr int64_t SETUP_US = 30'000;
constexpr int64_t DETECT_TIMEOUT_US = 150'000;
// How far behind the clock the sleeping deadline may fall before the time
// behind counts as idle rather than as oversleep to make up.
constexpr int64_t OVERSLEEP_CREDIT_US = 200;

// The only port type the driver opens.
constexpr int16_t PORT_TYPE_SERIAL = 5;
// Answer to a call whose handle names no set-up session.
constexpr int16_t INVALID_HANDLE = -1;

class Network {
public:
    explicit Network(const NetworkConfig &config, Clock &clock = system_clock());

    int32_t start_session(int16_t port_num, int16_t port_type);
    int16_t setup(int32_t h);
    int16_t close(int32_t h);
    int16_t end_session(int32_t h);
    int16_t read_default_port(int16_t *port_num, int16_t *port_type) const;
    int16_t touch_reset(int32_t h);
    int16_t touch_bit(int32_t h, int16_t bit);
    int16_t touch_byte(int32_t h, int16_t byte);
    int16_t one_wire_com(int32_t h, int16_t op, int16_t speed);
    int16_t one_wire_level(int32_t h, int16_t op, int16_t level, int16_t prime);
    int16_t program_pulse(int32_t h);
    int16_t search(int32_t h, void *area, int16_t first, int16_t do_reset, int16_t command);
    int16_t rom(int32_t h, void *area, int16_t *words);
    int16_t family_search_setup(int32_t h, void *area, int16_t family);
    int16_t skip_family(int32_t h, void *area);
    // Selects the current device of the state area: match ROM (overdrive match
    // with overdrive), alarming devices only with alarm_only.
    int16_t access(int32_t h, void *area, bool overdrive, bool alarm_only);
    int16_t block_io(int32_t h, uint8_t *buf, int16_t len);
    int16_t block_stream(int32_t h, uint8_t *buf, int16_t len);

    // For tests: the device with this ROM number (null if none), its sensor
    // or memory model (null if it is none), and openings counted so far.
    Device *find_device(const Rom &rom);
    SensorDevice *find_sensor(const Rom &rom);
    MemoryDevice *find_memory(const Rom &rom);
    int64_t openings() const { return openings_; }
    int64_t bus_time_us() const { return bus_time_us_; }

private:
    struct Adapter {
        AdapterConfig config;
        std::vector<std::unique_ptr<Device>> devices;
        Bus bus;
        int64_t openings = 0;
        int64_t passes = 0;
        bool in_use = false;
        int64_t charged_slots = 0;
        int64_t charged_resets = 0;
        int16_t level = 0;
        int16_t speed = 0;
    };
    struct Session {
        Adapter *adapter = nullptr;  // null until set up
        int port = 0;
        bool port_held = true;
    };

    Adapter *adapter_at(int port);
    Adapter *ready(int32_t h);
    bool unplugged(const Adapter &adapter) const;
    // Sleeps for the bus time the adapter's line used since the last charge.
    void charge(Adapter &adapter, int64_t extra_us = 0);
    void wait(int64_t us);
    int16_t exchange(Adapter &adapter, uint8_t *buf, int16_t len);

    NetworkConfig config_;
    Clock &clock_;
    std::vector<std::unique_ptr<Adapter>> adapters_;
    std::map<int32_t, Session> sessions_;
    int32_t next_serial_ = 1;
    int64_t openings_ = 0;
    int64_t bus_time_us_ = 0;
    int64_t bus_deadline_us_ = 0;
};

}  // namespace wiresim
