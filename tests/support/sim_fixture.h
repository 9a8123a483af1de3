// Helpers for driving a simulated network directly, through the same calls
// the driver library answers, on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "devices/config.h"
#include "sim/network.h"

using devices::Rom;

// Byte i is read at offset 3 * i, so any single character may separate the pairs: in "28-1A-..." i
// = 1 reads "1A", which is 26. Text that ends before the eighth pair throws.
inline Rom rom_of(const std::string &text) {
    Rom rom{};
    for (size_t i = 0; i < 8; i++) rom[i] = static_cast<uint8_t>(std::stoul(text.substr(3 * i, 2), nullptr, 16));
    return rom;
}

// EXPECT rather than ASSERT, which cannot be used in a function that returns a value: the test
// fails but goes on with a default network.
inline devices::NetworkConfig parse_or_fail(const std::string &text) {
    auto config = devices::parse_network(text, "test.toml");
    EXPECT_TRUE(config) << config.reason();
    return config ? *config : devices::NetworkConfig{};
}

// A network with one adapter on COM3 and a session opened on it.
struct SimSession {
    // The description follows the [sim] keys directly, so keys before its first table header still
    // belong to [sim].
    explicit SimSession(const std::string &description)
        : config(parse_or_fail("[sim]\nbus_time = false\n" + description)), net(config, clock) {
        open();
    }
    bool open() {
        handle = net.start_session(3, 5);
        return handle > 0 && net.setup(handle) == 1;
    }
    void close() {
        net.close(handle);
        net.end_session(handle);
    }
    // Every ROM number a full search finds, in order.
    std::vector<Rom> search_all(int16_t command = 0xF0) {
        std::vector<Rom> found;
        int16_t first = 1;
        // first is 1 only for the opening call; later calls continue from what state holds. The
        // cap of 1000 ends a search that never finishes.
        while (net.search(handle, state.data(), first, 1, command) == 1 && found.size() < 1000) {
            first = 0;
            found.push_back(current());
        }
        return found;
    }
    // The same call reads and writes: zeroed words come back holding the ROM, while make_current()
    // passes the ROM in.
    Rom current() {
        int16_t words[8] = {0};
        net.rom(handle, state.data(), words);
        Rom rom{};
        for (int i = 0; i < 8; i++) rom[i] = static_cast<uint8_t>(words[i]);
        return rom;
    }
    void make_current(const Rom &rom) {
        int16_t words[8];
        for (int i = 0; i < 8; i++) words[i] = rom[i];
        net.rom(handle, state.data(), words);
    }
    int16_t select(const Rom &rom) {
        make_current(rom);
        return net.access(handle, state.data());
    }
    // Works on its own copy of bytes, which the reply overwrites. The size must fit in an int16_t.
    std::vector<uint8_t> exchange(std::vector<uint8_t> bytes, int16_t *count = nullptr) {
        int16_t n = net.block_stream(handle, bytes.data(), static_cast<int16_t>(bytes.size()));
        if (count) *count = n;
        return bytes;
    }

    // The order matters: net is built from config and clock, so it must be declared after both.
    devices::ManualClock clock;
    devices::NetworkConfig config;
    sim::Network net;
    int32_t handle = 0;
    std::array<uint8_t, 5120> state{};
};
