// Scratchpad answers of the sensor device, as the fake driver hands them back
// from a read exchange: the echoed read command, then the ten bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "rom/rom.h"

inline uint8_t crc8_bytes(const std::vector<uint8_t> &bytes) { return rom::crc8(bytes.data(), bytes.size()); }

// Nine bytes, then their CRC8 (or that CRC with its bits flipped).
inline std::vector<uint8_t> sealed(std::vector<uint8_t> nine, bool good_crc = true) {
    uint8_t crc = crc8_bytes(nine);
    nine.push_back(good_crc ? crc : static_cast<uint8_t>(crc ^ 0xFF));
    nine.insert(nine.begin(), 0xBE);
    return nine;
}

inline void put32(std::vector<uint8_t> &out, int32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

inline std::vector<uint8_t> sample_answer(uint8_t status, int32_t temperature, int32_t pressure, bool good_crc = true) {
    std::vector<uint8_t> nine{status};
    put32(nine, temperature);
    put32(nine, pressure);
    return sealed(nine, good_crc);
}

inline std::vector<uint8_t> page_answer(const std::vector<uint16_t> &words, bool good_crc = true) {
    std::vector<uint8_t> nine{0x00};
    for (uint16_t word : words) {
        nine.push_back(static_cast<uint8_t>(word & 0xFF));
        nine.push_back(static_cast<uint8_t>(word >> 8));
    }
    return sealed(nine, good_crc);
}
