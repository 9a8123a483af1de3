/*
 * Checks the three sensor commands (mode write, sample read, calibration page read) call by call
 * against a fake driver and a fake clock. A test scripts the block answers or sets a failing
 * default, runs one command, and compares the recorded calls, the sleeps, the printed lines, the
 * pushed error codes and the outputs. Both reads follow one pattern: select, send a command, wait,
 * select again, read a block, with up to five attempts. Outputs are written only by a read that
 * succeeds, so tests preset them with marker values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sensor.h"
#include "tests/support/layer_fixture.h"
#include "tests/support/scratchpad.h"

namespace {

using Calls = std::vector<std::string>;

const uint8_t SENSOR[8] = {0xA2, 1, 2, 3, 4, 5, 6, 0x82};
// Filter for take_calls that leaves out TMRom, so the calls of several attempts can be compared as
// plain repetitions of attempt_calls.
const std::vector<std::string> LINE_CALLS = {"TMAccess", "TMTouchByte", "TMBlockStream", "TMBlockIO"};
// The read command be and ten bytes of ff. Sending ones leaves the 1-Wire line free for the device
// to answer, so the ten answer bytes come back in those places.
const std::string READ_BLOCK = "TMBlockStream(0x150,be ff ff ff ff ff ff ff ff ff ff,11)";

// The command stands in decimal in the recorded call: 0x44 appears as TMTouchByte(0x150,68).
Calls attempt_calls(int command) {
    return {"TMAccess(0x150,S0)", "TMTouchByte(0x150," + std::to_string(command) + ")", "TMAccess(0x150,S0)",
            READ_BLOCK};
}

Calls repeated(const Calls &calls, int times) {
    Calls all;
    for (int i = 0; i < times; i++) all.insert(all.end(), calls.begin(), calls.end());
    return all;
}

class SensorCommands : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        portnum = open_port();
    }
    int portnum = -1;
    // Marker values that none of the scripted answers produces, so an unwanted write to an output
    // shows.
    double Press = -1.0;
    double Temp = -1.0;
    uint8_t stat = 0xEE;
};

TEST_F(SensorCommands, WriteModeSelectsAndSendsTheModeBlock) {
    EXPECT_EQ(sensor_write_mode(portnum, SENSOR, 0x37), TRUE);
    EXPECT_EQ(driver.take_calls(), (Calls{"TMRom(0x150,S0,set)", "TMAccess(0x150,S0)", "TMBlockStream(0x150,4e 37,2)"}));
    EXPECT_EQ(driver.roms_set().at(0), std::vector<uint8_t>(SENSOR, SENSOR + 8));
}

TEST_F(SensorCommands, WriteModeIsTrueAndSendsNothingWhenSelectionFails) {
    // With the selection failing, the mode block must not be sent, yet the result is TRUE: a
    // caller cannot learn from it whether the mode was set.
    driver.set_default("TMAccess", 0);
    EXPECT_EQ(sensor_write_mode(portnum, SENSOR, 0x00), TRUE);
    EXPECT_EQ(driver.take_calls(LINE_CALLS), (Calls{"TMAccess(0x150,S0)"}));
    driver.set_default("TMAccess", 1);
    // Only 1 of the 2 bytes is reported as transferred.
    driver.script_block({}, 1);
    EXPECT_EQ(sensor_write_mode(portnum, SENSOR, 0x00), TRUE) << "a short mode block is not examined";
}

TEST_F(SensorCommands, SamplesDecodeSignedFieldsAndScale) {
    // Pressure is divided by 100 and temperature by 10, both from signed 32-bit fields. The last
    // row holds the extremes: 2147483647 / 100 = 21474836.47 and -2147483648 / 10 = -214748364.8.
    // A pressure of -1 must give -0.01, not a huge positive number.
    const struct {
        uint8_t status;
        int32_t temperature;
        int32_t pressure;
        double hpa;
        double degrees;
    } cases[] = {
        {0x00, 251, 100, 1.00, 25.1},
        {0x00, -100, 101325, 1013.25, -10.0},
        {0x07, 0, -1, -0.01, 0.0},
        {0x00, INT32_MIN, INT32_MAX, 21474836.47, -214748364.8},
    };
    for (const auto &c : cases) {
        driver.script_block(sample_answer(c.status, c.temperature, c.pressure));
        ASSERT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25), TRUE);
        EXPECT_DOUBLE_EQ(Press, c.hpa);
        EXPECT_DOUBLE_EQ(Temp, c.degrees);
        EXPECT_EQ(stat, c.status);
    }
}

TEST_F(SensorCommands, ASampleIsSelectConvertWaitSelectRead) {
    testing::internal::CaptureStdout();
    driver.script_block(sample_answer(0, 251, 100));
    ASSERT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 50), TRUE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    Calls expected{"TMRom(0x150,S0,set)"};
    // The ROM is set once, ahead of the attempt; both selections within the attempt use it as it
    // stands.
    Calls attempt = attempt_calls(0x44);
    expected.insert(expected.end(), attempt.begin(), attempt.end());
    EXPECT_EQ(driver.take_calls(), expected);
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{50}));
}

TEST_F(SensorCommands, AWrongCrcIsRetriedAndPrintedOncePerAttempt) {
    driver.script_block(sample_answer(0, 251, 100, false));
    driver.script_block(sample_answer(0, 251, 100, false));
    driver.script_block(sample_answer(0, 215, 101325));
    testing::internal::CaptureStdout();
    ASSERT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25), TRUE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CRC_ERROR\nCRC_ERROR\n");
    EXPECT_EQ(driver.take_calls(LINE_CALLS), repeated(attempt_calls(0x44), 3));
    // The conversion is started and waited for anew in each attempt, so three attempts sleep three
    // times.
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{25, 25, 25}));
    EXPECT_DOUBLE_EQ(Press, 1013.25);
    EXPECT_DOUBLE_EQ(Temp, 21.5);
}

TEST_F(SensorCommands, AMeasurementInProgressOnEveryAnswerGivesTheFifthValues) {
    // Answer i carries temperature i and pressure 100 * i, so 0.5 and 5.0 below identify the fifth
    // answer.
    for (int i = 1; i <= 5; i++) driver.script_block(sample_answer(0x08, i, 100 * i));
    testing::internal::CaptureStdout();
    EXPECT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 0), TRUE);
    std::string five_lines;
    for (int i = 0; i < 5; i++) five_lines += "Measurement in progress\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), five_lines);
    // Each attempt sleeps twice: the caller's conversion wait, here 0, then 1000 ms because the
    // measurement was still running. The fifth attempt sleeps its second too, though no attempt
    // follows.
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{0, 1000, 0, 1000, 0, 1000, 0, 1000, 0, 1000}));
    EXPECT_DOUBLE_EQ(Press, 5.0);
    EXPECT_DOUBLE_EQ(Temp, 0.5);
    EXPECT_EQ(stat, 0x08);
}

TEST_F(SensorCommands, AFreshAnswerAfterInProgressEndsTheRetries) {
    driver.script_block(sample_answer(0x08, 1, 1));
    driver.script_block(sample_answer(0x00, 2, 2));
    testing::internal::CaptureStdout();
    EXPECT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25), TRUE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Measurement in progress\n");
    // Two attempts of four calls; the values of the first answer are replaced by those of the
    // second, 2 / 100 = 0.02.
    EXPECT_EQ(driver.take_calls(LINE_CALLS).size(), 8u);
    EXPECT_DOUBLE_EQ(Press, 0.02);
}

// Each failed attempt pushes the code of its step, for whoever names the
// failure: the newest one is the last attempt's.
TEST_F(SensorCommands, FailuresAtEachStepAreRetriedSilentlyAndPushTheirCode) {
    // calls_per_attempt shows where an attempt stops: 1 after the first selection, 2 after the
    // command's echo, 3 after the second selection, 4 after the block. Later steps must not be
    // sent once a step has failed.
    const struct {
        const char *name;
        void (*arrange)(fake::Driver &driver);
        size_t calls_per_attempt;
        int code;
    } cases[] = {
        {"first selection", [](fake::Driver &driver) { driver.set_default("TMAccess", 0); }, 1, 4},
        {"command echo", [](fake::Driver &driver) { driver.set_default("TMTouchByte", 0x40); }, 2, 15},
        {"second selection",
         [](fake::Driver &driver) {
             // Two results for each attempt: the first selection succeeds, the second fails.
             for (int i = 0; i < 5; i++) driver.script("TMAccess", {1, 0});
         },
         3, 4},
        {"short exchange",
         [](fake::Driver &driver) {
             // 10 of the 11 bytes, so even one missing byte makes the exchange fail.
             for (int i = 0; i < 5; i++) driver.script_block({}, 10);
         },
         4, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's driver and clock, giving each row an empty script and record;
        // the port number opened by the fixture stays in use.
        fake::Driver driver;
        fake::Clock clock;
        c.arrange(driver);
        testing::internal::CaptureStdout();
        EXPECT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25), FALSE);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(driver.take_calls(LINE_CALLS).size(), 5 * c.calls_per_attempt);
        EXPECT_EQ(Press, -1.0);
        EXPECT_EQ(Temp, -1.0);
        EXPECT_EQ(stat, 0xEE);
        // The count matters as well as the code: a code left over from an earlier row would make
        // the list longer than five.
        EXPECT_EQ(pop_codes(), std::vector<int>(5, c.code)) << "one code for each attempt";
    }
}

TEST_F(SensorCommands, FiveWrongCrcsLeaveTheOutputsUntouched) {
    for (int i = 0; i < 5; i++) driver.script_block(sample_answer(0, 251, 100, false));
    testing::internal::CaptureStdout();
    EXPECT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25), FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\n");
    EXPECT_EQ(Press, -1.0);
    EXPECT_EQ(stat, 0xEE);
    // A wrong CRC is both printed and pushed, unlike the failures above, which are only pushed.
    EXPECT_EQ(pop_codes(), std::vector<int>(5, 22));
}

// Ten 0x00 bytes pass the CRC8 check, but are a line held low, not an answer.
const std::vector<uint8_t> ALL_ZERO = {0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(SensorCommands, TenZeroBytesFailTheCheckButAnswersWithZeroFieldsPass) {
    ASSERT_EQ(crc8_bytes(std::vector<uint8_t>(10, 0)), 0) << "the case only matters because zeros pass the CRC";
    // One nonzero byte among the ten is enough for an answer to count. With zero values and status
    // 0x04, the status byte and the CRC are set, so it passes; the row of ten zero bytes must take
    // its values from the second answer instead.
    const struct {
        const char *name;
        std::vector<uint8_t> first;  // the first attempt's answer; the second is always good
        bool passes;
        double hpa;
        double degrees;
    } cases[] = {
        {"ten zero bytes", ALL_ZERO, false, 1013.25, 21.5},
        {"0.0 degrees", sample_answer(0x00, 0, 101325), true, 1013.25, 0.0},
        {"0 Pa and 0.0 degrees with a status bit", sample_answer(0x04, 0, 0), true, 0.0, 0.0},
        {"only the pressure set", sample_answer(0x00, 0, 1), true, 0.01, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each row, since a row that passes at once leaves its second answer
        // unused, and the next row would otherwise read it.
        fake::Driver driver;
        driver.script_block(c.first);
        driver.script_block(sample_answer(0x00, 215, 101325));
        testing::internal::CaptureStdout();
        ASSERT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25), TRUE);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.passes ? "" : "CRC_ERROR\n");
        EXPECT_EQ(driver.take_calls(LINE_CALLS), repeated(attempt_calls(0x44), c.passes ? 1 : 2));
        EXPECT_DOUBLE_EQ(Press, c.hpa);
        EXPECT_DOUBLE_EQ(Temp, c.degrees);
    }
}

TEST_F(SensorCommands, TenZeroBytesFailACalibrationPageButZeroWordsPass) {
    const struct {
        const char *name;
        std::vector<uint8_t> first;
        bool passes;
        std::vector<uint16_t> words;
    } cases[] = {
        {"ten zero bytes", ALL_ZERO, false, {1, 2, 3, 4}},
        {"three zero words", page_answer({0, 0, 0, 0x1234}), true, {0, 0, 0, 0x1234}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake::Driver driver;
        driver.script_block(c.first);
        driver.script_block(page_answer({1, 2, 3, 4}));
        uint16_t s[4] = {9, 9, 9, 9};
        testing::internal::CaptureStdout();
        ASSERT_EQ(sensor_read_calibration(portnum, SENSOR, 0, s), TRUE);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.passes ? "" : "CRC_ERROR\n");
        EXPECT_EQ(std::vector<uint16_t>(s, s + 4), c.words);
    }
}

TEST_F(SensorCommands, ALineHeldLowOnEveryAttemptGivesFiveCrcErrorsAndNoValues) {
    const std::string five = "CRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\n";
    for (int i = 0; i < 5; i++) driver.script_block(ALL_ZERO);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25), FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), five);
    EXPECT_EQ(Press, -1.0);
    EXPECT_EQ(Temp, -1.0);
    EXPECT_EQ(stat, 0xEE);

    // The sample's five attempts have used up the first five answers, so the page read needs five
    // of its own.
    for (int i = 0; i < 5; i++) driver.script_block(ALL_ZERO);
    uint16_t s[4] = {9, 9, 9, 9};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sensor_read_calibration(portnum, SENSOR, 2, s), FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), five);
    EXPECT_EQ(std::vector<uint16_t>(s, s + 4), (std::vector<uint16_t>{9, 9, 9, 9}));
}

TEST_F(SensorCommands, CalibrationPagesLoadWaitAndReadFourWords) {
    for (int page = 0; page < CALIBRATION_PAGES; page++) {
        SCOPED_TRACE(page);
        fake::Driver driver;
        fake::Clock clock;
        // Words come back as raw unsigned values: 0xFFB8 stays 0xFFB8 here, although read as a
        // signed word it is -72.
        driver.script_block(page_answer({0x0198, 0xFFB8, 0x8000, 0xFFFF}));
        uint16_t s[4] = {};
        ASSERT_EQ(sensor_read_calibration(portnum, SENSOR, page, s), TRUE);
        EXPECT_EQ(std::vector<uint16_t>(s, s + 4), (std::vector<uint16_t>{0x0198, 0xFFB8, 0x8000, 0xFFFF}));
        // Each page has its own command, counted up from 0x47: page 0 sends 71 in the recorded
        // decimal form, page 1 sends 72.
        EXPECT_EQ(driver.take_calls(LINE_CALLS), attempt_calls(0x47 + page));
        EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{100}));
    }
}

TEST_F(SensorCommands, ACalibrationPageThatNeverReadsLeavesTheWordsUntouched) {
    for (int i = 0; i < 5; i++) driver.script_block(page_answer({1, 2, 3, 4}, false));
    uint16_t s[4] = {9, 9, 9, 9};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sensor_read_calibration(portnum, SENSOR, 1, s), FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\n");
    EXPECT_EQ(std::vector<uint16_t>(s, s + 4), (std::vector<uint16_t>{9, 9, 9, 9}));

    // A second way to fail, before any block is read. The array still holds the nines from above,
    // so one set of markers serves both failures.
    driver.set_default("TMAccess", 0);
    EXPECT_EQ(sensor_read_calibration(portnum, SENSOR, 2, s), FALSE);
    EXPECT_EQ(std::vector<uint16_t>(s, s + 4), (std::vector<uint16_t>{9, 9, 9, 9}));
}

}  // namespace
