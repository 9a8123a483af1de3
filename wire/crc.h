// The two 1-Wire check codes as running accumulators, one of each per port
// number (0 to MAX_PORTNUM - 1): seed, then step each byte through.
#pragma once

#include <cstdint>

// Stepping a block followed by its CRC8 ends at 0.
void crc8_seed(int portnum, int value);
// Returns the new 8-bit accumulator.
int crc8_step(int portnum, int byte);

// Stepping a block followed by the one's complement of its CRC16, low byte
// first, ends at CRC16_CHECK.
constexpr int CRC16_CHECK = 0xB001;
void crc16_seed(int portnum, int value);
// Returns the new 16-bit accumulator.
int crc16_step(int portnum, int byte);
