// A one-time-programmable memory device: a write command, a 16-bit address
// (low byte first) and a data byte are answered with a CRC of what came in;
// the byte is burnt only by a program pulse, and can only clear bits.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/device.h"

namespace devices {

// The family code the simulator's memory devices carry by default.
constexpr uint8_t MEMORY_FAMILY_CODE = 0xE0;

struct MemorySettings {
    std::vector<uint8_t> content = std::vector<uint8_t>(128, 0xFF);
    uint8_t write_command = 0x0F;
    bool crc16 = false;    // answer with the complement of a CRC16 instead of a CRC8
    FaultRule crc_wrong;   // CRC answers sent wrong
    uint64_t seed = 1;
};

class MemoryDevice : public DeviceModel {
public:
    explicit MemoryDevice(MemorySettings settings);

    void on_reset() override;
    void on_select() override;
    uint8_t tx() override;
    void rx(uint8_t line) override;
    void program_pulse() override;

    const std::vector<uint8_t> &content() const { return settings_.content; }
    int64_t pulses() const { return pulses_; }

private:
    enum class State { Idle, Command, AddressLow, AddressHigh, Data, Crc, AwaitPulse, Stored };

    void answer_crc();

    MemorySettings settings_;
    FaultTrigger crc_fault_;
    State state_ = State::Idle;
    uint16_t address_ = 0;
    uint8_t data_ = 0;
    bool first_of_sequence_ = true;
    uint8_t answer_[2] = {0, 0};
    int answer_length_ = 0;
    int answer_index_ = 0;
    int64_t pulses_ = 0;
};

}  // namespace devices
