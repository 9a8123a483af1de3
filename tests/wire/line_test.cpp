/*
 * Runs the line, block and time calls against a scripted driver. A test queues answers under a
 * driver function's name, makes a call, then compares what came back with the text of the driver
 * calls it caused. Taking that record empties it, so each comparison covers what happened since
 * the last one. The order of driver calls matters as much as the results, because the line's level
 * has to change before or after particular bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/layer_fixture.h"
#include "wire/line.h"

namespace {

using Calls = std::vector<std::string>;

class Line : public LayerTest {};

TEST_F(Line, ResetSucceedsOnOneOrTwo) {
    int portnum = open_port();
    // Queued answers are used up one per call: 1 and 2 give TRUE, while 0, 3 and -1 give FALSE, so
    // success is not simply "nonzero".
    driver.script("TMTouchReset", {1, 2, 0, 3, -1});
    EXPECT_EQ(line_reset(portnum), TRUE);
    EXPECT_EQ(line_reset(portnum), TRUE);
    EXPECT_EQ(line_reset(portnum), FALSE);
    EXPECT_EQ(line_reset(portnum), FALSE);
    EXPECT_EQ(line_reset(portnum), FALSE);
    EXPECT_EQ(driver.take_calls().at(0), "TMTouchReset(0x150)");
}

TEST_F(Line, WriteByteIsTrueOnlyWhenTheEchoMatches) {
    int portnum = open_port();
    // 0x40 is 0x44 with one bit lost, and -1 is a driver error; both count as a plain FALSE.
    driver.script("TMTouchByte", {0x44, 0x40, -1});
    EXPECT_EQ(line_write_byte(portnum, 0x44), TRUE);
    EXPECT_EQ(line_write_byte(portnum, 0x44), FALSE);
    EXPECT_EQ(line_write_byte(portnum, 0x44), FALSE);
    EXPECT_EQ(driver.take_calls(), (Calls{"TMTouchByte(0x150,68)", "TMTouchByte(0x150,68)", "TMTouchByte(0x150,68)"}));
}

TEST_F(Line, DriverResultsArePassedBackSignWidened) {
    int portnum = open_port();
    // 0xA5 must come back as 165 and not as -91, so the answer may not pass through a signed byte,
    // yet -2 has to stay negative. Reading and touching a byte draw on this one queue, since a
    // read is a touch with 255.
    driver.script("TMTouchByte", {0xA5, -2});
    driver.script("TMTouchBit", {1, -3});
    driver.script("TMOneWireCom", {-4});
    driver.script("TMProgramPulse", {0, -5});
    EXPECT_EQ(line_read_byte(portnum), 0xA5);
    EXPECT_EQ(line_touch_byte(portnum, 0x33), -2);
    EXPECT_EQ(line_touch_bit(portnum, 1), 1);
    EXPECT_EQ(line_touch_bit(portnum, 0), -3);
    EXPECT_EQ(line_speed(portnum, 1), -4);
    EXPECT_EQ(line_program_pulse(portnum), 0);
    EXPECT_EQ(line_program_pulse(portnum), -5);
    EXPECT_EQ(driver.take_calls(),
              (Calls{"TMTouchByte(0x150,255)", "TMTouchByte(0x150,51)", "TMTouchBit(0x150,1)", "TMTouchBit(0x150,0)",
                     "TMOneWireCom(0x150,0,1)", "TMProgramPulse(0x150)", "TMProgramPulse(0x150)"}));
}

TEST_F(Line, LevelChangesMakeTheirDriverCalls) {
    // The level is not handed on as it is: 2 goes out as 1, 4 as 3 and 8 as 2. Values outside the
    // set, here 3 and -1, stop after the query but are still returned as if accepted.
    const struct {
        int level;
        int query_answer;  // 1: the driver asks for a read-back slot after a return to normal
        Calls calls;
    } cases[] = {
        {0, 0, {"TMOneWireLevel(0x150,1,0,0)", "TMOneWireLevel(0x150,0,0,0)"}},
        {0, 1, {"TMOneWireLevel(0x150,1,0,0)", "TMOneWireLevel(0x150,0,0,0)", "TMTouchBit(0x150,1)"}},
        {2, 1, {"TMOneWireLevel(0x150,1,0,0)", "TMOneWireLevel(0x150,0,1,0)"}},
        {4, 0, {"TMOneWireLevel(0x150,1,0,0)", "TMOneWireLevel(0x150,0,3,0)"}},
        {8, 0, {"TMOneWireLevel(0x150,1,0,0)", "TMOneWireLevel(0x150,0,2,0)"}},
        {3, 1, {"TMOneWireLevel(0x150,1,0,0)"}},
        {-1, 0, {"TMOneWireLevel(0x150,1,0,0)"}},
    };
    int portnum = open_port();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        // This driver hides the fixture's for one row, so answers left over, such as the 77 when
        // level 3 makes no second call, do not reach the next row.
        fake::Driver driver;
        // The first answer is for the query, the second for the change itself. The 77 shows that
        // the result of the change is not reported: line_level returns the level it was asked for.
        driver.script("TMOneWireLevel", {c.query_answer, 77});
        EXPECT_EQ(line_level(portnum, c.level), c.level);
        EXPECT_EQ(driver.take_calls(), c.calls);
    }
}

TEST_F(Line, LevelAsksForReadBackOnlyOnSessionsOfTypeFive) {
    // The type comes from the handle and not from the port string, which asks for 5 here. With 3
    // in those bits, the query that handle 0x150 gets is left out.
    driver.script("TMExtendedStartSession", {0x1234});  // bits 4-7 hold 3
    ASSERT_EQ(session_open_string("{3,5}"), 0);
    driver.take_calls();
    EXPECT_EQ(line_level(0, 0), 0);
    EXPECT_EQ(driver.take_calls(), (Calls{"TMOneWireLevel(0x1234,0,0,0)"}));
}

TEST_F(Line, PrimedOperationsArmThePullUpAndDropItOnAMismatch) {
    int portnum = open_port();
    // The 0x3D answers a write of 0x3C and so is the mismatch. A read has nothing to compare with,
    // so 0x99 leaves the pull-up armed.
    driver.script("TMTouchByte", {0x3C, 0x3D, 0x99});
    driver.script("TMTouchBit", {1, 0});
    EXPECT_EQ(line_write_byte_primed(portnum, 0x3C), TRUE);
    EXPECT_EQ(line_write_byte_primed(portnum, 0x3C), FALSE);
    EXPECT_EQ(line_read_byte_primed(portnum), 0x99);
    EXPECT_EQ(line_read_bit_primed(portnum, 1), TRUE);
    EXPECT_EQ(line_read_bit_primed(portnum, 1), FALSE);
    // Arming comes before the byte or bit it applies to, with a last argument of 2 for a byte and
    // 1 for a bit. Only the two mismatches are followed by a return to level 0.
    EXPECT_EQ(driver.take_calls(),
              (Calls{"TMOneWireLevel(0x150,0,1,2)", "TMTouchByte(0x150,60)",
                     "TMOneWireLevel(0x150,0,1,2)", "TMTouchByte(0x150,60)", "TMOneWireLevel(0x150,0,0,0)",
                     "TMOneWireLevel(0x150,0,1,2)", "TMTouchByte(0x150,255)",
                     "TMOneWireLevel(0x150,0,1,1)", "TMTouchBit(0x150,1)",
                     "TMOneWireLevel(0x150,0,1,1)", "TMTouchBit(0x150,1)", "TMOneWireLevel(0x150,0,0,0)"}));
}

class Block : public LayerTest {};

TEST_F(Block, ExchangesInPlaceWithOrWithoutReset) {
    int portnum = open_port();
    uint8_t block[11] = {0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    driver.script_block({0xBE, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(block_transfer(portnum, FALSE, block, 11), TRUE);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 11), (std::vector<uint8_t>{0xBE, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Asking for a reset selects a different driver function, TMBlockIO in place of TMBlockStream;
    // no separate reset call is made.
    uint8_t two[2] = {0x4E, 0x37};
    EXPECT_EQ(block_transfer(portnum, TRUE, two, 2), TRUE);
    EXPECT_EQ(driver.take_calls(), (Calls{"TMBlockStream(0x150,be ff ff ff ff ff ff ff ff ff ff,11)",
                                         "TMBlockIO(0x150,4e 37,2)"}));
    EXPECT_EQ(pop_codes(), std::vector<int>{});
}

TEST_F(Block, AShortExchangeIsFalseWithoutAnErrorCode) {
    int portnum = open_port();
    uint8_t block[11] = {};
    // The driver's count must equal the length of 11 exactly, so 12 fails as 10 does. The caller
    // learns of it from the return value alone.
    for (int result : {10, 0, -1, 12}) {
        driver.script_block({}, result);
        EXPECT_EQ(block_transfer(portnum, FALSE, block, 11), FALSE) << result;
    }
    EXPECT_EQ(pop_codes(), std::vector<int>{});
}

TEST_F(Block, LengthIsCappedAt192) {
    int portnum = open_port();
    // One byte longer than the cap, so that the refused length also lies within the array.
    static uint8_t block[MAX_BLOCK_LEN + 1];
    EXPECT_EQ(block_transfer(portnum, FALSE, block, MAX_BLOCK_LEN), TRUE);
    EXPECT_EQ(driver.take_calls().size(), 1u);
    EXPECT_EQ(pop_codes(), std::vector<int>{});

    // Code 11 is pushed before the driver is called, so even the requested reset is not made.
    EXPECT_EQ(block_transfer(portnum, TRUE, block, MAX_BLOCK_LEN + 1), FALSE);
    EXPECT_TRUE(driver.take_calls().empty()) << "nothing goes on the line";
    EXPECT_EQ(pop_codes(), (std::vector<int>{11}));
}

TEST(TimeServices, DelayAndTickUseTheSystemClock) {
    fake::Clock clock;
    uint32_t before = tick_ms();
    delay_ms(25);
    delay_ms(0);
    // A delay of 0 is still passed to the clock as a sleep.
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{25, 0}));
    EXPECT_EQ(tick_ms() - before, 25u);
}

}  // namespace
