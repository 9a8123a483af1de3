/*
 * Computes a CRC16, least significant bit first; an earlier result passed as seed continues the
 * checksum over further bytes.
 */
#include "devices/checksum.h"

namespace devices {

uint16_t crc16(const uint8_t *bytes, size_t count, uint16_t seed) {
    uint16_t crc = seed;
    for (size_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

}  // namespace devices
