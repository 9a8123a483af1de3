/*
 * Computes the CRC8 bit by bit, without a table; an earlier result passed as seed continues it.
 */
#include "rom/rom.h"

namespace rom {

uint8_t crc8(const uint8_t *bytes, size_t count, uint8_t seed) {
    uint8_t crc = seed;
    for (size_t i = 0; i < count; i++) {
        uint8_t byte = bytes[i];
        for (int bit = 0; bit < 8; bit++, byte >>= 1) {
            bool mix = ((crc ^ byte) & 1) != 0;
            crc >>= 1;
            // The polynomial's low byte, 0x31, with its bits reversed.
            if (mix) crc ^= 0x8C;
        }
    }
    return crc;
}

}  // namespace rom
