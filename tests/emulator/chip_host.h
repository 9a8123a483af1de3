// The search accelerator's byte layout, and a host for the chip model on a
// modelled clock: it writes bytes back to back at its rate and hears the
// chip's replies at its rate.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/config.h"
#include "emulator/chip.h"
#include "emulator/serial_config.h"

namespace chip_host {

using Bytes = std::vector<uint8_t>;

inline emulator::EmulatorConfig config_from(const std::string &network) {
    emulator::EmulatorConfig config;
    std::string error;
    EXPECT_TRUE(emulator::parse_emulator_config(network, "test network", config, error)) << error;
    return config;
}

// The search accelerator's 16 host bytes: the choice for ROM position n in
// bit 2(n%4)+1 of byte n/4.
inline Bytes search_choices(const devices::Rom &choices) {
    Bytes bytes(16, 0);
    for (int n = 0; n < 64; n++) bytes[n / 4] |= static_cast<uint8_t>(rom::rom_bit(choices, n) << (2 * (n % 4) + 1));
    return bytes;
}

// The ROM a pass found: bits 0-3 of ROM byte j from the odd bits of reply
// 2j, bits 4-7 from those of reply 2j+1.
inline devices::Rom rom_found(const Bytes &replies) {
    devices::Rom rom{};
    for (int n = 0; n < 64; n++) rom::set_rom_bit(rom, n, (replies.at(n / 4) >> (2 * (n % 4) + 1)) & 1);
    return rom;
}

class Host {
public:
    explicit Host(const std::string &network, bool bus_time = true) : Host(config_from(network), bus_time) {}
    Host(const emulator::EmulatorConfig &config, bool bus_time)
        : chip_(config.network.adapters.at(0), config.serial.at(0), bus_time) {}

    // Writes the bytes at the current time; the chip's UART takes them one
    // character apart.
    void send(const Bytes &bytes) {
        for (uint8_t byte : bytes) chip_.receive(byte, now_, emulator::HostRate::steady(rate_));
    }
    // Every reply made so far, as heard; the host's clock moves on to the last one.
    Bytes heard() {
        Bytes bytes;
        for (const emulator::Reply &reply : chip_.take_replies(emulator::NEVER)) {
            bytes.push_back(emulator::heard_by_host(reply, emulator::HostRate::steady(rate_)));
            now_ = std::max(now_, reply.at_us);
        }
        return bytes;
    }
    Bytes exchange(const Bytes &bytes) {
        send(bytes);
        return heard();
    }
    // Master reset (00h at 4800 bit/s), then the calibration byte at 9600.
    void detect() {
        rate_ = 4800;
        send({0x00});
        wait_us(20'000);
        rate_ = 9600;
        send({0xC1});
        wait_us(5'000);
        heard();
    }
    void wait_us(int64_t us) { now_ += us; }
    void set_rate(int rate) { rate_ = rate; }
    int64_t now() const { return now_; }
    emulator::Chip &chip() { return chip_; }

private:
    emulator::Chip chip_;
    int64_t now_ = 0;
    int rate_ = 9600;
};

}  // namespace chip_host
