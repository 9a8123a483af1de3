/*
 * Answers one command per selection and derives measurements from the clock, without waiting.
 * Starting a conversion only records when it will be ready; the read command then decides whether
 * a fresh value is due, fills and seals the scratchpad, and tx() and rx() step through it
 * together. Mode, conversion and scratchpad outlive a reset, so a master can start a conversion,
 * reset, select again and read.
 */
#include "devices/sensor_device.h"

#include <cmath>

#include "rom/rom.h"

namespace devices {
namespace {

constexpr uint8_t CMD_WRITE_MODE = 0x4E;
constexpr uint8_t CMD_CONVERT = 0x44;
constexpr uint8_t CMD_LOAD_PAGE_0 = 0x47;
constexpr uint8_t CMD_READ = 0xBE;
constexpr uint8_t MODE_STATUS_BITS = 0x07;
constexpr uint8_t MODE_OVERSAMPLING = 0x01;
constexpr uint8_t MODE_MULTI = 0x02;
constexpr uint8_t MODE_CONTINUOUS = 0x04;
constexpr uint8_t STATUS_BUSY = 0x08;
constexpr double PI = 3.14159265358979323846;

void put_le32(uint8_t *out, int32_t value) {
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace

// Mode 0x03 gives 45 ms times 16, which is 720000 us; mode 0 gives 20000 us.
int64_t sensor_conversion_us(uint8_t mode) {
    if (mode & MODE_CONTINUOUS) return 0;
    int64_t ms = (mode & MODE_OVERSAMPLING) ? 45 : 20;
    if (mode & MODE_MULTI) ms *= 16;
    return ms * 1000;
}

// The differing seeds keep the noise and the two faults on separate random sequences.
SensorDevice::SensorDevice(SensorSettings settings, Clock &clock)
    : settings_(std::move(settings)),
      clock_(clock),
      random_(settings_.seed),
      crc_fault_(settings_.crc_wrong, settings_.seed ^ 0x5eed),
      all_zero_fault_(settings_.all_zero, settings_.seed ^ 0x10e0) {}

void SensorDevice::on_reset() { state_ = State::Done; }

void SensorDevice::on_select() { state_ = State::Command; }

uint8_t SensorDevice::tx() {
    if (state_ != State::Reading) return 0xFF;
    return holding_low_ ? 0x00 : scratchpad_[read_index_];
}

void SensorDevice::rx(uint8_t line) {
    switch (state_) {
        case State::Command:
            // Done is the default, so an unknown command, a conversion or a page load leaves the
            // device silent until it is selected again.
            state_ = State::Done;
            if (line == CMD_WRITE_MODE) {
                state_ = State::Mode;
            } else if (line == CMD_CONVERT) {
                start_conversion();
            } else if (line >= CMD_LOAD_PAGE_0 && line < CMD_LOAD_PAGE_0 + 3) {
                // 0x47, 0x48 and 0x49 give pages 0, 1 and 2, the only rows calibration has.
                load_calibration(line - CMD_LOAD_PAGE_0);
            } else if (line == CMD_READ) {
                // A loaded page stays readable, even in continuous mode, until a conversion is
                // started.
                if (!showing_calibration_) load_measurement();
                seal_scratchpad();
                ++scratchpad_reads_;
                read_index_ = 0;
                holding_low_ = all_zero_fault_.next();
                state_ = State::Reading;
            }
            break;
        case State::Mode:
            mode_ = line;
            ++mode_writes_;
            state_ = State::Done;
            break;
        case State::Reading:
            if (++read_index_ == static_cast<int>(scratchpad_.size())) state_ = State::Done;
            break;
        case State::Done:
            break;
    }
}

void SensorDevice::start_conversion() {
    ++conversions_;
    showing_calibration_ = false;
    converting_ = true;
    // The time is fixed with the mode of this moment; a later mode write does not move it.
    ready_at_us_ = clock_.now_us() + sensor_conversion_us(mode_);
}

int32_t SensorDevice::sample(int32_t base, int32_t swing, int32_t noise, double phase_s) {
    double value = base;
    // With base 101325, swing 100 and a period of 21600 s, the value at 5400 s is 101425.
    if (swing != 0 && settings_.swing_period_s > 0)
        value += swing * std::sin(2 * PI * phase_s / settings_.swing_period_s);
    if (noise > 0) value += std::uniform_int_distribution<int32_t>(-noise, noise)(random_);
    return static_cast<int32_t>(std::lround(value));
}

void SensorDevice::load_measurement() {
    int64_t now = clock_.now_us();
    bool busy = settings_.stuck_in_progress;
    if ((mode_ & MODE_CONTINUOUS) || (converting_ && now >= ready_at_us_)) {
        // A late read still gets the value of the moment the conversion ended, not of the read.
        double at_s = static_cast<double>((mode_ & MODE_CONTINUOUS) ? now : ready_at_us_) / 1e6;
        last_pressure_ = sample(settings_.pressure, settings_.pressure_swing, settings_.pressure_noise, at_s);
        last_temperature_ =
            sample(settings_.temperature, settings_.temperature_swing, settings_.temperature_noise, at_s);
        // Reading again without a new conversion repeats the last values, except in continuous
        // mode, which samples at every read.
        converting_ = false;
    } else if (converting_) {
        busy = true;  // read too early: the previous values, marked as not fresh
    }
    // Mode 0x03 while busy gives 0x0B.
    scratchpad_[0] = static_cast<uint8_t>((mode_ & MODE_STATUS_BITS) | (busy ? STATUS_BUSY : 0));
    put_le32(&scratchpad_[1], last_temperature_);
    put_le32(&scratchpad_[5], last_pressure_);
}

void SensorDevice::load_calibration(int page) {
    showing_calibration_ = true;
    scratchpad_[0] = static_cast<uint8_t>(mode_ & MODE_STATUS_BITS);
    for (int k = 0; k < 4; k++) {
        uint16_t word = settings_.calibration[page][k];
        // The four words fill bytes 1 to 8, low byte first: 33741 is sent as CD 83.
        scratchpad_[1 + 2 * k] = static_cast<uint8_t>(word & 0xFF);
        scratchpad_[2 + 2 * k] = static_cast<uint8_t>(word >> 8);
    }
}

void SensorDevice::seal_scratchpad() {
    // This must follow every other write to the scratchpad. Computing it afresh for each read also
    // keeps an earlier spoiled CRC from carrying over.
    scratchpad_[9] = rom::crc8(scratchpad_.data(), 9);
    if (crc_fault_.next()) scratchpad_[9] ^= 0x5A;
}

}  // namespace devices
