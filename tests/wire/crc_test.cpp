/*
 * Compares the per-port CRC8 and CRC16 accumulators with bitwise reference codes, over every
 * accumulator and byte value. The helpers seed a port, step it through a block and return the last
 * result, while the references take the running CRC as an argument. Fixed blocks then pin the
 * value left after a block and its own code, and the last test interleaves the ports.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/checksum.h"
#include "rom/rom.h"
#include "wire/crc.h"
#include "wire/types.h"

namespace {

// The seed is returned unchanged for an empty block; otherwise the result is what the last step
// returned.
int crc8_of(int portnum, const std::vector<int> &bytes, int seed = 0) {
    crc8_seed(portnum, seed);
    int crc = seed;
    for (int byte : bytes) crc = crc8_step(portnum, byte);
    return crc;
}

int crc16_of(int portnum, const std::vector<int> &bytes, int seed = 0) {
    crc16_seed(portnum, seed);
    int crc = seed;
    for (int byte : bytes) crc = crc16_step(portnum, byte);
    return crc;
}

// The plain bitwise definitions, least significant bit first, as the
// simulated devices compute them.
int reference_crc8(int crc, int byte) {
    uint8_t b = static_cast<uint8_t>(byte);
    return rom::crc8(&b, 1, static_cast<uint8_t>(crc));
}

int reference_crc16(int crc, int byte) {
    uint8_t b = static_cast<uint8_t>(byte);
    return devices::crc16(&b, 1, static_cast<uint16_t>(crc));
}

TEST(Crc8, TableEntriesAreTheSingleByteCodes) {
    const struct {
        int byte;
        int crc;
    } cases[] = {{0x00, 0x00}, {0x01, 0x5E}, {0x02, 0xBC}, {0xFF, 0x35}};
    for (const auto &c : cases) EXPECT_EQ(crc8_of(0, {c.byte}), c.crc) << c.byte;
    for (int acc = 0; acc < 256; acc++)
        for (int byte = 0; byte < 256; byte++) {
            // A step changes the port's accumulator, so it is seeded again for every pair.
            crc8_seed(0, acc);
            ASSERT_EQ(crc8_step(0, byte), reference_crc8(acc, byte)) << acc << " " << byte;
        }
}

TEST(Crc8, ABlockFollowedByItsCodeStepsToZero) {
    EXPECT_EQ(crc8_of(2, {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}), 0x56);
    EXPECT_EQ(crc8_of(2, {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56}), 0);
    EXPECT_EQ(crc8_of(2, {0xA2, 1, 2, 3, 4, 5, 6, 0x82}), 0);
}

TEST(Crc16, ByteAtATimeEqualsTheBitwiseCode) {
    for (int acc = 0; acc < 0x10000; acc++)
        for (int byte = 0; byte < 256; byte++) {
            crc16_seed(1, acc);
            ASSERT_EQ(crc16_step(1, byte), reference_crc16(acc, byte)) << acc << " " << byte;
        }
}

// The code is appended complemented and low byte first: 0x2BC3 becomes 0xD43C, sent as 0x3C, 0xD4.
TEST(Crc16, ABlockFollowedByItsComplementStepsToTheCheckValue) {
    EXPECT_EQ(crc16_of(3, {0x0F, 0x00, 0x00, 0x55}), 0x2BC3);
    EXPECT_EQ(crc16_of(3, {0x0F, 0x00, 0x00, 0x55, 0x3C, 0xD4}), CRC16_CHECK);
    EXPECT_EQ(CRC16_CHECK, 0xB001);
}

// Every port gets a different seed, so an accumulator shared between ports would show up as a
// wrong code. Port 5 steps its CRC8 and port 9 its CRC16 before the others are checked; each is
// skipped in the matching check of the loop, as its accumulator has already moved on.
TEST(CrcAccumulators, PortsDoNotDisturbEachOther) {
    for (int portnum = 0; portnum < MAX_PORTNUM; portnum++) {
        crc8_seed(portnum, portnum);
        crc16_seed(portnum, 0x1000 + portnum);
    }
    int crc8_port5 = crc8_step(5, 0x42);
    int crc16_port9 = crc16_step(9, 0x42);
    for (int portnum = 0; portnum < MAX_PORTNUM; portnum++) {
        if (portnum != 5) EXPECT_EQ(crc8_step(portnum, 0), reference_crc8(portnum, 0)) << portnum;
        if (portnum != 9) EXPECT_EQ(crc16_step(portnum, 0), reference_crc16(0x1000 + portnum, 0)) << portnum;
    }
    EXPECT_EQ(crc8_port5, reference_crc8(5, 0x42));
    EXPECT_EQ(crc16_port9, reference_crc16(0x1009, 0x42));
}

}  // namespace
