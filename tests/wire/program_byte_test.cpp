/*
 * Follows program_byte one driver call at a time, with every answer scripted. A full write selects
 * the device, sends the command, the address and the data, reads the check, gives the pulse and
 * reads the byte back. The failure table breaks that chain at successive points and expects the
 * calls to end there with one code on the stack. The other tests cover a complete write and a
 * continuation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/layer_fixture.h"
#include "tests/support/scratchpad.h"
#include "wire/program.h"

namespace {

// The CRC8 a device answers for command 0F, address 1234 and data A5.
const int GOOD_CRC8 = crc8_bytes({0x0F, 0x34, 0x12, 0xA5});

using Calls = std::vector<std::string>;

class ProgramByteSteps : public LayerTest {};

TEST_F(ProgramByteSteps, EachFailingStepPushesItsCodeAndStopsThere) {
    const std::string select = "TMAccess(0x150,S0)";
    // The driver record prints bytes in decimal, so write(0x34) gives "TMTouchByte(0x150,52)".
    // Reads appear as write(0xFF).
    auto write = [](int byte) { return "TMTouchByte(0x150," + std::to_string(byte) + ")"; };
    // Each row scripts answers up to the step that fails and lists the calls up to that same step.
    // Address 0x1234 goes out low byte first, 0x34 and then 0x12.
    const struct {
        const char *name;
        std::vector<int> access;
        std::vector<int> touch_bytes;  // answers to the byte writes and reads, in order
        std::vector<int> pulse;
        Calls calls;
        int code;
    } cases[] = {
        {"no device to select", {0}, {}, {}, {select}, 4},
        {"command echoed altered", {1}, {0x0E}, {}, {select, write(0x0F)}, 15},
        {"low address echoed altered: the high byte is not sent",
         {1},
         {0x0F, 0x35},
         {},
         {select, write(0x0F), write(0x34)},
         15},
        {"high address echoed altered", {1}, {0x0F, 0x34, 0x02}, {}, {select, write(0x0F), write(0x34), write(0x12)}, 15},
        {"data echoed altered",
         {1},
         {0x0F, 0x34, 0x12, 0x00},
         {},
         {select, write(0x0F), write(0x34), write(0x12), write(0xA5)},
         15},
        {"wrong CRC",
         {1},
         {0x0F, 0x34, 0x12, 0xA5, GOOD_CRC8 ^ 0x80},
         {},
         {select, write(0x0F), write(0x34), write(0x12), write(0xA5), write(0xFF)},
         22},
        {"no program pulse",
         {1},
         {0x0F, 0x34, 0x12, 0xA5, GOOD_CRC8},
         {0},
         {select, write(0x0F), write(0x34), write(0x12), write(0xA5), write(0xFF), "TMProgramPulse(0x150)"},
         13},
    };
    int portnum = open_port();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each row keeps its answers and its record apart from those of the other
        // rows.
        fake::Driver driver;
        driver.script("TMAccess", c.access);
        driver.script("TMTouchByte", c.touch_bytes);
        driver.script("TMProgramPulse", c.pulse);
        EXPECT_EQ(program_byte(portnum, 0xA5, 0x1234, 0x0F, 0, TRUE), -1);
        EXPECT_EQ(driver.take_calls(), c.calls);
        EXPECT_EQ(pop_codes(), std::vector<int>{c.code});
    }
}

TEST_F(ProgramByteSteps, ASuccessfulByteEndsWithThePulseAndTheByteReadBack) {
    int portnum = open_port();
    // Selection and pulse are not scripted and succeed by the fake's default. The last answer,
    // 0x85, differs from the 0xA5 sent, which shows that the value read back is what gets
    // returned.
    driver.script("TMTouchByte", {0x0F, 0x34, 0x12, 0xA5, GOOD_CRC8, 0x85});
    EXPECT_EQ(program_byte(portnum, 0xA5, 0x1234, 0x0F, 0, TRUE), 0x85);
    Calls calls = driver.take_calls();
    // Index 0 is the selection, 1 the command, 2 and 3 the address, 4 the data and 5 the CRC read.
    EXPECT_EQ(calls.at(6), "TMProgramPulse(0x150)");
    EXPECT_EQ(calls.at(7), "TMTouchByte(0x150,255)");
    EXPECT_EQ(pop_codes(), std::vector<int>{});
}

TEST_F(ProgramByteSteps, ContinuingSendsOnlyTheDataByte) {
    int portnum = open_port();
    driver.script("TMTouchByte", {0x5A, 0xFF, 0xFF});
    // The result is ignored because only the first three calls are of interest here.
    program_byte(portnum, 0x5A, 0x0101, 0x0F, 1, FALSE);
    Calls calls = driver.take_calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "TMTouchByte(0x150,90)") << "no selection, command or address";
    EXPECT_EQ(calls[1], "TMTouchByte(0x150,255)");
    EXPECT_EQ(calls[2], "TMTouchByte(0x150,255)") << "two CRC16 bytes are read";
}

}  // namespace
