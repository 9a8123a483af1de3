/*
 * Programs single bytes into a simulated memory device and checks three things after each attempt:
 * the returned value, the device's content and pulse count, and the codes on the error stack. Each
 * pass describes a network as text, opens a port on it and sets the target ROM; program_byte then
 * does the selection itself when its last argument is TRUE. Most behaviour is tried with both the
 * CRC8 and the CRC16 check, and the flag given to the device must agree with the one given to
 * program_byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/memory_device.h"
#include "tests/support/sim_layer_fixture.h"
#include "wire/program.h"
#include "wire/types.h"

namespace {

// These bytes must stay equal to the rom text in memory_network; otherwise the lookups and the
// selection miss the device.
const devices::Rom MEMORY = {0xE0, 1, 2, 3, 4, 5, 6, 0x3F};

// A key belongs to the table header above it, so adapter_extra goes in before the device's header
// and extra after the device's own keys. Only four of the 16 bytes are given; the fifth reads as
// 0xFF.
std::string memory_network(bool crc16, const std::string &extra = "", const std::string &adapter_extra = "") {
    return "[[adapter]]\nport = 3\n" + adapter_extra +
           "[[adapter.device]]\nrom = \"E0 01 02 03 04 05 06 3F\"\nsize = 16\n"
           "content = [255, 255, 240, 15]\nwrite_command = 15\ncrc16 = " +
           std::string(crc16 ? "true" : "false") + "\n" + extra;
}

class ProgramByte : public SimLayerTest {
protected:
    // Sets the ROM as the target without selecting the device. The ROM is copied because
    // rom_number can also write to its array, and MEMORY is const.
    int open_and_target(const std::string &description) {
        use_network(description);
        int portnum = session_open_string("{3,5}");
        uint8_t rom[8];
        std::copy(MEMORY.begin(), MEMORY.end(), rom);
        rom_number(portnum, rom, FALSE);
        return portnum;
    }
    // Needs a network that holds the memory device, as the lookup's result is used without a test
    // for null.
    const std::vector<uint8_t> &content() { return network->find_memory(MEMORY)->content(); }
    // Empties the error stack, latest code first, so that the next pass starts with none. A pop
    // that gives 0 adds nothing.
    std::vector<int> codes() {
        std::vector<int> all;
        for (int i = 0; i < ERROR_STACK_SIZE; i++)
            if (int code = error_pop()) all.push_back(code);
        return all;
    }
};

TEST_F(ProgramByte, AByteIsBurntAsOldAndDataWithEitherCheck) {
    for (bool crc16 : {false, true}) {
        SCOPED_TRACE(crc16 ? "CRC16" : "CRC8");
        int portnum = open_and_target(memory_network(crc16));
        EXPECT_EQ(program_byte(portnum, 0x3C, 0x0002, 0x0F, crc16, TRUE), 0x30);  // 0xF0 AND 0x3C
        EXPECT_EQ(content()[2], 0x30);
        EXPECT_EQ(network->find_memory(MEMORY)->pulses(), 1);
        EXPECT_EQ(codes(), std::vector<int>{});
        session_close(portnum);
    }
}

TEST_F(ProgramByte, ASequenceGoesOnWithoutSelectionAndTheSeedsFollowTheAddress) {
    for (bool crc16 : {false, true}) {
        SCOPED_TRACE(crc16 ? "CRC16" : "CRC8");
        int portnum = open_and_target(memory_network(crc16));
        // A continuation sends no address, but the caller must still pass the right one, since it
        // seeds the check. Bits can only be cleared: 0x81 on 0x0F leaves 0x01, and 0xFF on 0xF0
        // changes nothing.
        EXPECT_EQ(program_byte(portnum, 0xAA, 0x0000, 0x0F, crc16, TRUE), 0xAA);
        EXPECT_EQ(program_byte(portnum, 0x55, 0x0001, 0x0F, crc16, FALSE), 0x55);
        EXPECT_EQ(program_byte(portnum, 0xFF, 0x0002, 0x0F, crc16, FALSE), 0xF0);
        EXPECT_EQ(program_byte(portnum, 0x81, 0x0003, 0x0F, crc16, FALSE), 0x01);
        EXPECT_EQ(std::vector<uint8_t>(content().begin(), content().begin() + 5),
                  (std::vector<uint8_t>{0xAA, 0x55, 0xF0, 0x01, 0xFF}));
        EXPECT_EQ(codes(), std::vector<int>{});
        session_close(portnum);
    }
}

TEST_F(ProgramByte, AContinuationSeededWithTheWrongAddressFailsItsCheck) {
    for (bool crc16 : {false, true}) {
        SCOPED_TRACE(crc16 ? "CRC16" : "CRC8");
        int portnum = open_and_target(memory_network(crc16));
        ASSERT_EQ(program_byte(portnum, 0xAA, 0x0000, 0x0F, crc16, TRUE), 0xAA);
        // The device has moved on to address 1 while the caller claims 7, so the two sides compute
        // different checks and code 22 results.
        EXPECT_EQ(program_byte(portnum, 0x55, 0x0007, 0x0F, crc16, FALSE), -1);
        EXPECT_EQ(codes(), std::vector<int>{22});
        EXPECT_EQ(content()[1], 0xFF) << "no pulse after a failed check";
        session_close(portnum);
    }
}

TEST_F(ProgramByte, AWrongCrcStopsBeforeThePulseAndLeavesTheMemory) {
    for (bool crc16 : {false, true}) {
        SCOPED_TRACE(crc16 ? "CRC16" : "CRC8");
        int portnum = open_and_target(memory_network(crc16, "faults = { crc_wrong = [1] }\n"));
        // Data 0x00 would clear every bit, so a pulse given by mistake would show in the content.
        EXPECT_EQ(program_byte(portnum, 0x00, 0x0002, 0x0F, crc16, TRUE), -1);
        EXPECT_EQ(codes(), std::vector<int>{22});
        EXPECT_EQ(content()[2], 0xF0);
        EXPECT_EQ(network->find_memory(MEMORY)->pulses(), 0);
        session_close(portnum);
    }
}

TEST_F(ProgramByte, FailuresOfTheDeviceAndAdapterGiveTheirCodes) {
    // The echo_altered number counts the bytes sent after selection: 1 is the command, 2 the low
    // address and 4 the data. An ignored selection gives 22 and not 4, so it is the CRC check, not
    // the selection step, that notices it.
    const struct {
        const char *name;
        std::string network;
        int code;
    } cases[] = {
        {"no device to select", "[[adapter]]\nport = 3\n", 4},
        {"device ignores its selection", memory_network(false, "faults = { select_fails = [1] }\n"), 22},
        {"command echoed altered", memory_network(false, "faults = { echo_altered = [1] }\n"), 15},
        {"low address echoed altered", memory_network(false, "faults = { echo_altered = [2] }\n"), 15},
        {"data echoed altered", memory_network(false, "faults = { echo_altered = [4] }\n"), 15},
        {"no programming voltage", memory_network(false, "", "program_voltage = false\n"), 13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int portnum = open_and_target(c.network);
        EXPECT_EQ(program_byte(portnum, 0x0F, 0x0302, 0x0F, 0, TRUE), -1);
        EXPECT_EQ(codes(), std::vector<int>{c.code});
        // The first row's network has no memory device, so the lookup gives null there.
        if (devices::MemoryDevice *memory = network->find_memory(MEMORY)) {
            EXPECT_EQ(memory->pulses(), 0);
            // Burning 0x0F onto 0xF0 would leave 0x00, so 0xF0 shows that nothing was written.
            EXPECT_EQ(content()[2], 0xF0);
        }
        session_close(portnum);
    }
}

}  // namespace
