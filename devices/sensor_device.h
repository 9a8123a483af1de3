// The pressure and temperature sensor (family 0xA2): mode byte, conversions
// that take time, a 10-byte scratchpad with CRC8, three calibration pages.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "devices/clock.h"
#include "devices/device.h"

namespace devices {

constexpr uint8_t SENSOR_FAMILY_CODE = 0xA2;

struct SensorSettings {
    int32_t pressure = 101325;  // Pa
    int32_t temperature = 215;  // tenths of a degree Celsius
    // A slow swing around those values (a sine of the given period) and
    // uniform noise of up to the given amount either way.
    int32_t pressure_swing = 0;
    int32_t temperature_swing = 0;
    double swing_period_s = 6 * 3600.0;
    int32_t pressure_noise = 0;
    int32_t temperature_noise = 0;
    // Calibration words by page; page 0 ac1-ac4, page 1 ac5, ac6, b1, b2,
    // page 2 mb, mc, md and a spare word.
    std::array<std::array<uint16_t, 4>, 3> calibration{{
        {408, static_cast<uint16_t>(-72), static_cast<uint16_t>(-14383), 33741},
        {40125, 23153, 6190, 4},
        {static_cast<uint16_t>(-32768), static_cast<uint16_t>(-8711), 2868, 0x1234},
    }};
    FaultRule crc_wrong;          // scratchpad reads answered with a wrong CRC byte
    FaultRule all_zero;           // scratchpad reads answered with ten 0x00 bytes (a line held low)
    bool stuck_in_progress = false;  // the status always says a conversion is running
    uint64_t seed = 1;
};

// Conversion time for a mode byte: longer with oversampling (bit 0) and
// multi-measurement (bit 1); continuous mode (bit 2) always has a value ready.
int64_t sensor_conversion_us(uint8_t mode);

class SensorDevice : public DeviceModel {
public:
    SensorDevice(SensorSettings settings, Clock &clock);

    void on_reset() override;
    void on_select() override;
    uint8_t tx() override;
    void rx(uint8_t line) override;

    // What the device was sent, for tests.
    int64_t mode_writes() const { return mode_writes_; }
    int64_t conversions() const { return conversions_; }
    int64_t scratchpad_reads() const { return scratchpad_reads_; }
    int64_t crc_faults() const { return crc_fault_.fired(); }
    int64_t all_zero_faults() const { return all_zero_fault_.fired(); }
    uint8_t mode() const { return mode_; }

private:
    enum class State { Command, Mode, Reading, Done };

    void start_conversion();
    void load_measurement();
    void load_calibration(int page);
    void seal_scratchpad();
    int32_t sample(int32_t base, int32_t swing, int32_t noise, double phase_s);

    SensorSettings settings_;
    Clock &clock_;
    std::mt19937_64 random_;
    FaultTrigger crc_fault_;
    FaultTrigger all_zero_fault_;
    State state_ = State::Done;
    uint8_t mode_ = 0;
    int64_t ready_at_us_ = 0;
    bool converting_ = false;           // a conversion was started and not yet read
    bool showing_calibration_ = false;  // the scratchpad holds a calibration page
    int32_t last_pressure_ = 0;
    int32_t last_temperature_ = 0;
    std::array<uint8_t, 10> scratchpad_{};
    int read_index_ = 0;
    bool holding_low_ = false;  // this read answers 0x00 for every byte
    int64_t mode_writes_ = 0;
    int64_t conversions_ = 0;
    int64_t scratchpad_reads_ = 0;
};

}  // namespace devices
