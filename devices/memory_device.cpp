/*
 * Runs a memory device's write sequence one whole byte at a time. rx() alone moves the state along
 * as bytes arrive, while tx() only looks at it to pick the byte to drive. After the CRC answer has
 * gone out, program_pulse() may change the content, and one more byte slot shows the result and
 * leads to the next address. A reset drops the sequence at any point, but content already burnt
 * stays.
 */
#include "devices/memory_device.h"

#include "devices/checksum.h"
#include "rom/rom.h"

namespace devices {

// settings_ is declared before crc_fault_, so it is filled when the rule is taken from it; the
// parameter has been moved from by then.
MemoryDevice::MemoryDevice(MemorySettings settings)
    : settings_(std::move(settings)), crc_fault_(settings_.crc_wrong, settings_.seed ^ 0xC0DE) {}

void MemoryDevice::on_reset() { state_ = State::Idle; }

void MemoryDevice::on_select() {
    state_ = State::Command;
    first_of_sequence_ = true;
}

uint8_t MemoryDevice::tx() {
    if (state_ == State::Crc) return answer_[answer_index_];
    // Without a pulse this shows the old content, so the master can tell that nothing was burnt.
    if (state_ == State::Stored || state_ == State::AwaitPulse)
        return address_ < settings_.content.size() ? settings_.content[address_] : 0xFF;
    return 0xFF;
}

void MemoryDevice::rx(uint8_t line) {
    switch (state_) {
        case State::Command:
            state_ = line == settings_.write_command ? State::AddressLow : State::Idle;
            break;
        case State::AddressLow:
            address_ = line;
            state_ = State::AddressHigh;
            break;
        case State::AddressHigh:
            address_ = static_cast<uint16_t>(address_ | line << 8);
            state_ = State::Data;
            break;
        case State::Data:
            data_ = line;
            answer_crc();
            state_ = State::Crc;
            break;
        case State::Crc:
            if (++answer_index_ == answer_length_) state_ = State::AwaitPulse;
            break;
        case State::AwaitPulse:
        case State::Stored:
            // The master has read the byte now stored: the sequence goes on
            // at the next address.
            address_ = static_cast<uint16_t>(address_ + 1);
            first_of_sequence_ = false;
            state_ = State::Data;
            break;
        case State::Idle:
            break;
    }
}

void MemoryDevice::program_pulse() {
    if (state_ != State::AwaitPulse) return;
    ++pulses_;
    // Content 0xF0 with data 0x3C becomes 0x30. Past the end nothing is stored, yet the pulse
    // counts and the sequence goes on.
    if (address_ < settings_.content.size()) settings_.content[address_] &= data_;
    state_ = State::Stored;
}

void MemoryDevice::answer_crc() {
    answer_index_ = 0;
    if (settings_.crc16) {
        uint16_t crc;
        if (first_of_sequence_) {
            uint8_t sent[4] = {settings_.write_command, static_cast<uint8_t>(address_ & 0xFF),
                               static_cast<uint8_t>(address_ >> 8), data_};
            crc = crc16(sent, 4);
        } else {
            // Later bytes come without command or address, so the address seeds the CRC instead.
            // The CRC8 branch seeds with its low byte only: 0x0100 gives 0x00.
            crc = crc16(&data_, 1, address_);
        }
        crc = static_cast<uint16_t>(~crc);
        answer_[0] = static_cast<uint8_t>(crc & 0xFF);
        answer_[1] = static_cast<uint8_t>(crc >> 8);
        answer_length_ = 2;
    } else {
        if (first_of_sequence_) {
            uint8_t sent[4] = {settings_.write_command, static_cast<uint8_t>(address_ & 0xFF),
                               static_cast<uint8_t>(address_ >> 8), data_};
            answer_[0] = rom::crc8(sent, 4);
        } else {
            answer_[0] = rom::crc8(&data_, 1, static_cast<uint8_t>(address_ & 0xFF));
        }
        answer_length_ = 1;
    }
    // The trigger counts whole answers, not bytes, and spoils only the first byte of a CRC16.
    if (crc_fault_.next()) answer_[0] ^= 0x01;
}

}  // namespace devices
