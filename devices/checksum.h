// The CRC16 that memory devices answer with, bit by bit (the CRC8 is the
// ROM layer's, rom/rom.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace devices {

uint16_t crc16(const uint8_t *bytes, size_t count, uint16_t seed = 0);

}  // namespace devices
