// The 1-Wire check codes as the device models compute them, bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wiresim {

uint8_t crc8(const uint8_t *bytes, size_t count, uint8_t seed = 0);
uint16_t crc16(const uint8_t *bytes, size_t count, uint16_t seed = 0);

}  // namespace wiresim
