// Byte programming through the program's own layers and the serial driver
// library, loaded from this test's folder as the program loads it, against
// the adapter emulator: the program pulse reaches the memory device only
// when the adapter has its programming voltage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/emulator_runner.h"
#include "wire/driver.h"
#include "wire/error.h"
#include "wire/program.h"
#include "wire/session.h"
#include "wire/types.h"

namespace {

std::string memory_network(bool program_voltage) {
    return std::string("[sim]\nbus_time = false\n[[adapter]]\nport = 3\nprogram_voltage = ") +
           (program_voltage ? "true" : "false") +
           "\n[[adapter.device]]\nrom = \"E0 01 02 03 04 05 06 3F\"\nsize = 16\n"
           "content = [255, 255, 240, 15]\nwrite_command = 15\n";
}

int open_memory(const EmulatorRun &emulator) {
    setenv("ONEWIRE_COM3", emulator.link(3).c_str(), 1);
    int portnum = session_open_string("{3,5}");
    if (portnum < 0) return portnum;
    uint8_t rom[8] = {0xE0, 1, 2, 3, 4, 5, 6, 0x3F};
    rom_number(portnum, rom, FALSE);
    return portnum;
}

TEST(SerialProgramByte, BytesAreBurntInASequenceAndReadBack) {
    ASSERT_EQ(driver_load(), TRUE);
    EmulatorRun emulator(memory_network(true));
    ASSERT_TRUE(emulator.ready());
    int portnum = open_memory(emulator);
    ASSERT_GE(portnum, 0);
    EXPECT_EQ(program_byte(portnum, 0x3C, 0x0002, 0x0F, FALSE, TRUE), 0x30);  // 0xF0 AND 0x3C
    EXPECT_EQ(program_byte(portnum, 0x0F, 0x0003, 0x0F, FALSE, FALSE), 0x0F);
    EXPECT_EQ(program_byte(portnum, 0x81, 0x0000, 0x0F, FALSE, TRUE), 0x81);
    EXPECT_EQ(error_pop(), 0);
    session_close(portnum);
    // Burnt for good: a second burn of the first byte can only clear bits.
    portnum = open_memory(emulator);
    ASSERT_GE(portnum, 0);
    EXPECT_EQ(program_byte(portnum, 0xFF, 0x0002, 0x0F, FALSE, TRUE), 0x30);
    session_close(portnum);
}

TEST(SerialProgramByte, WithoutProgrammingVoltageNoPulseIsApplied) {
    ASSERT_EQ(driver_load(), TRUE);
    EmulatorRun emulator(memory_network(false));
    ASSERT_TRUE(emulator.ready());
    int portnum = open_memory(emulator);
    ASSERT_GE(portnum, 0);
    EXPECT_EQ(program_byte(portnum, 0x3C, 0x0002, 0x0F, FALSE, TRUE), -1);
    EXPECT_EQ(error_pop(), ERROR_PROGRAM_PULSE);
    session_close(portnum);
}

}  // namespace
