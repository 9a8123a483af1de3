// The ROM layer's vocabulary, shared by the driver core and the device
// models: the 64-bit ROM number, the ROM commands a master sends after a
// reset, the CRC8 that checks a ROM number, and the bit order of a ROM on
// the line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rom {

using Rom = std::array<uint8_t, 8>;

// ROM commands: what the master sends after a reset, before any device's own command.
constexpr uint8_t ROM_SEARCH = 0xF0;
constexpr uint8_t ROM_ALARM_SEARCH = 0xEC;
constexpr uint8_t ROM_MATCH = 0x55;
constexpr uint8_t ROM_SKIP = 0xCC;
constexpr uint8_t ROM_READ = 0x33;
constexpr uint8_t ROM_OVERDRIVE_SKIP = 0x3C;
constexpr uint8_t ROM_OVERDRIVE_MATCH = 0x69;

// The 1-Wire CRC8 (polynomial x^8 + x^5 + x^4 + 1, least significant bit
// first) of count bytes, from seed: a ROM number's last byte is that of its
// first seven.
uint8_t crc8(const uint8_t *bytes, size_t count, uint8_t seed = 0);

// The bit at a ROM position (0 to 63, bit 0 of byte 0 first on the line).
inline int rom_bit(const Rom &rom, int position) { return (rom[position / 8] >> (position % 8)) & 1; }
inline void set_rom_bit(Rom &rom, int position, int bit) {
    auto mask = static_cast<uint8_t>(1u << (position % 8));
    rom[position / 8] = bit ? static_cast<uint8_t>(rom[position / 8] | mask) : static_cast<uint8_t>(rom[position / 8] & ~mask);
}

}  // namespace rom
