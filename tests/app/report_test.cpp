/*
 * Compares the exact text of one-shot and logging reports with block answers scripted beforehand.
 * A test queues the answers in the order the report asks for them (mode block, then samples, then
 * calibration pages), runs the report with standard output captured, and then looks at the text,
 * the recorded driver calls and the fake clock's sleeps. A sample or page gets up to five
 * attempts, so a failing one needs five answers in the queue. The choice between one-shot and log
 * depends on state that outlives a report, which is why the fixture resets it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/report.h"
#include "tests/support/layer_fixture.h"
#include "tests/support/scratchpad.h"

namespace {

const uint8_t SENSOR[8] = {0xA2, 1, 2, 3, 4, 5, 6, 0x82};
// The first byte is the family code: 0x28 here against 0xA2 above, which is what sensor_dispatch
// tells them apart by.
const uint8_t OTHER[8] = {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56};

#ifdef _WIN32
// The degree sign is the single byte F8 in the common OEM code pages of the Windows console, and
// two bytes in UTF-8.
const std::string DEG = "\xF8";
#else
const std::string DEG = "\xC2\xB0";
#endif

// Words at the edges of 16 bits show which coefficients are signed: 0xFFFF prints as -1 for ac1
// but as 65535 for ac5, and 0x8000 as -32768 for ac3 but as 32768 for ac4. The last word, 0x1234,
// must not be printed.
const std::vector<std::vector<uint16_t>> PAGES = {
    {0xFFFF, 0x7FFF, 0x8000, 0x8000}, {0xFFFF, 0x8001, 0xFFFE, 0x0004}, {0x8000, 0xDDE9, 0x0B34, 0x1234}};
const std::string CALIBRATION_LINES =
    "ac1 -1\nac2 32767\nac3 -32768\nac4 32768\n"
    "ac5 65535\nac6 32769\nb1 -2\nb2 4\n"
    "mb -32768\nmc -8727\nmd 2868\n";

class Reports : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        report_reset();  // every case starts as the program does, before any sensor was met
        portnum = open_port();
    }
    // The mode block's exchange; its answer is not examined.
    void script_mode_write() { driver.script_block({}); }
    void script_pages() {
        for (const auto &page : PAGES) driver.script_block(page_answer(page));
    }
    // Takes a plain function pointer, so a lambda passed here cannot capture; the port reaches it
    // as the argument.
    std::string run(void (*report)(int)) {
        testing::internal::CaptureStdout();
        report(portnum);
        return testing::internal::GetCapturedStdout();
    }
    int portnum = -1;
};

TEST_F(Reports, OneShotPrintsTheSampleWithTwoDecimalsThenTheCoefficients) {
    script_mode_write();
    driver.script_block(sample_answer(0x00, 251, 101325));
    script_pages();
    std::string out = run([](int p) { EXPECT_EQ(report_single(p, SENSOR, 0x00, 25), TRUE); });
    EXPECT_EQ(out, "1013.25 hPa, 25.10 " + DEG + "C\n" + CALIBRATION_LINES);
    EXPECT_EQ(driver.take_calls({"TMBlockStream"}).at(0), "TMBlockStream(0x150,4e 0,2)");
}

TEST_F(Reports, StatusTextsStandInBitOrderBeforeTheValues) {
    // Bits 0x01, 0x02 and 0x04 have a text each. 0xF7 sets every bit except 0x08 and still gives
    // three texts, so the other bits must print nothing. The sample -5 at 100 Pa prints as -0.50
    // and 1.00.
    const struct {
        uint8_t status;
        std::string texts;
    } cases[] = {
        {0x01, "Oversembling on, "},
        {0x05, "Oversembling on, Continuously, "},
        {0x06, "Multimess, Continuously, "},
        {0xF7, "Oversembling on, Multimess, Continuously, "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.status));
        script_mode_write();
        driver.script_block(sample_answer(c.status, -5, 100));
        script_pages();
        std::string out = run([](int p) { report_single(p, SENSOR, 0x03, 800); });
        EXPECT_EQ(out, c.texts + "1.00 hPa, -0.50 " + DEG + "C\n" + CALIBRATION_LINES);
    }
}

TEST_F(Reports, InProgressOnEveryAnswerPrintsItsTextWithTheFifthValues) {
    script_mode_write();
    // The temperatures run from 200 to 204, so 20.40 in the output can only come from the fifth
    // answer.
    for (int i = 0; i < 5; i++) driver.script_block(sample_answer(0x08, 200 + i, 100000));
    script_pages();
    std::string out = run([](int p) { report_single(p, SENSOR, 0x01, 50); });
    std::string lines;
    for (int i = 0; i < 5; i++) lines += "Measurement in progress\n";
    EXPECT_EQ(out, lines + "Measurement in Progress, 1000.00 hPa, 20.40 " + DEG + "C\n" + CALIBRATION_LINES);
}

TEST_F(Reports, AFailedSampleOrPageLeavesOnlyItsOwnLinesOut) {
    // The sample and page 1 fail every attempt; pages 0 and 2 read.
    script_mode_write();
    // Short exchanges fail without a line on standard output, while the wrong CRCs of page 1 below
    // print one line for each attempt.
    for (int i = 0; i < 5; i++) driver.script_block({}, 3);
    driver.script_block(page_answer(PAGES[0]));
    for (int i = 0; i < 5; i++) driver.script_block(page_answer(PAGES[1], false));
    driver.script_block(page_answer(PAGES[2]));
    std::string out = run([](int p) { EXPECT_EQ(report_single(p, SENSOR, 0x00, 25), TRUE); });
    EXPECT_EQ(out, "ac1 -1\nac2 32767\nac3 -32768\nac4 32768\n"
                   "CRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\n"
                   "mb -32768\nmc -8727\nmd 2868\n");
}

TEST_F(Reports, LoggingRunPrintsTwoThousandNumberedOffsetLinesAMinuteApart) {
    script_mode_write();
    for (int i = 0; i < LOG_SAMPLES; i++) {
        if (i == 7)
            for (int k = 0; k < 5; k++) driver.script_block({}, 0);  // sample 7 fails
        else
            driver.script_block(sample_answer(0x07, 200 + i % 10, 100000 + i));
    }
    std::string out = run([](int p) { report_log(p, SENSOR); });
    std::string expected;
    char line[96];
    script_mode_write();
    for (int i = 0; i < LOG_SAMPLES; i++) {
        if (i == 7) continue;
        // For i = 0 this gives 100000 / 100 + 37.84 = 1037.84 and 20.00. The number in brackets is
        // the sample's own index, so the line after 6 is numbered 8.
        snprintf(line, sizeof line, "Oversembling on, Multimess, Continuously, %.2f hPa, %.2f %sC  (%i)\n",
                 (100000 + i) / 100.0 + 37.84, (200 + i % 10) / 10.0, DEG.c_str(), i);
        expected += line;
    }
    EXPECT_EQ(out, expected);
    // Written out by hand, so that a mistake in the formula above cannot hide the same mistake in
    // the report.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "Oversembling on, Multimess, Continuously, 1037.84 hPa, 20.00 " + DEG + "C  (0)\n");
    EXPECT_EQ(driver.take_calls({"TMBlockStream"}).at(0), "TMBlockStream(0x150,4e 37,2)");
    std::vector<uint32_t> sleeps = clock.sleeps();
    size_t pauses = 0;
    // Adds 1 for each pause of a minute; the zero waits for conversions are in the list too and
    // count nothing.
    for (uint32_t ms : sleeps) pauses += ms == 60000;
    EXPECT_EQ(pauses, static_cast<size_t>(LOG_SAMPLES)) << "the failed sample still waits its minute";
    EXPECT_EQ(sleeps.back(), 60000u) << "the last sample is followed by a pause too";
    EXPECT_EQ(clock.slept_ms(), uint64_t{LOG_SAMPLES} * 60000u) << "conversion waits are 0";
}

// How a sample of a logging run fails, five attempts each.
enum class Unread { ShortExchange, WrongCrc };

// A stretch of samples that cannot be read is named on standard error where
// it begins, with the reason of the last attempt, and where samples are read
// again; standard output misses only the stretch's lines.
TEST_F(Reports, AStretchOfUnreadSamplesIsNamedOnStandardErrorWhereItBeginsAndEnds) {
    const std::string port = "sensortest: com3: ";
    // The number lost is the distance between the two samples named: 11 - 9 = 2 for the second
    // stretch of "two stretches". A stretch that lasts to the end of the run has no closing line,
    // since no later sample is read.
    const struct {
        const char *name;
        std::set<int> unread;
        Unread how;
        std::string err;
    } cases[] = {
        {"one sample", {7}, Unread::ShortExchange,
         port + "sample 7 was not read: Block Transfer failed\n" + port +
             "samples are read again from sample 8; 1 was lost\n"},
        {"wrong answers from the run's first sample on", {0, 1, 2}, Unread::WrongCrc,
         port + "sample 0 was not read: CRC Failed\n" + port + "samples are read again from sample 3; 3 were lost\n"},
        {"two stretches", {5, 9, 10}, Unread::ShortExchange,
         port + "sample 5 was not read: Block Transfer failed\n" + port +
             "samples are read again from sample 6; 1 was lost\n" + port +
             "sample 9 was not read: Block Transfer failed\n" + port +
             "samples are read again from sample 11; 2 were lost\n"},
        {"the run's last samples", {1997, 1998, 1999}, Unread::ShortExchange,
         port + "sample 1997 was not read: Block Transfer failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script_mode_write();
        std::string expected;
        for (int i = 0; i < LOG_SAMPLES; i++) {
            if (c.unread.count(i) == 0) {
                driver.script_block(sample_answer(0x07, 215, 101325));
                expected += "Oversembling on, Multimess, Continuously, 1051.09 hPa, 21.50 " + DEG + "C  (" +
                            std::to_string(i) + ")\n";
                continue;
            }
            for (int k = 0; k < 5; k++) {
                if (c.how == Unread::ShortExchange) driver.script_block({}, 0);
                if (c.how == Unread::WrongCrc) driver.script_block(sample_answer(0x07, 215, 101325, false));
            }
            // Wrong answers still print their five lines on standard output, in the place where
            // the sample's line would stand.
            if (c.how == Unread::WrongCrc) expected += "CRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\n";
        }
        testing::internal::CaptureStderr();
        std::string out = run([](int p) { report_log(p, SENSOR); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(out, expected);
    }
}

TEST_F(Reports, DispatchGivesTheFirstSensorAOneShotAndEveryLaterMeetingALog) {
    testing::internal::CaptureStdout();
    // Met first on purpose: a device of another family must not use up the one-shot report that
    // SENSOR gets below.
    sensor_dispatch(portnum, OTHER);
    EXPECT_TRUE(driver.take_calls().empty()) << "other families are left alone";

    script_mode_write();
    driver.script_block(sample_answer(0, 215, 101325));
    script_pages();
    sensor_dispatch(portnum, SENSOR);
    EXPECT_EQ(driver.take_calls({"TMBlockStream"}).at(0), "TMBlockStream(0x150,4e 0,2)");
    EXPECT_EQ(clock.sleeps().at(0), 25u);

    script_mode_write();
    for (int i = 0; i < LOG_SAMPLES; i++) driver.script_block(sample_answer(0x07, 215, 101325));
    sensor_dispatch(portnum, SENSOR);
    // take_calls has handed out the earlier calls already, so the first block here is the second
    // report's: mode 37 instead of 0.
    EXPECT_EQ(driver.take_calls({"TMBlockStream"}).at(0), "TMBlockStream(0x150,4e 37,2)");
    std::string out = testing::internal::GetCapturedStdout();
    // One capture spans both reports, so the text starts with the one-shot sample and must also
    // hold the last log line, number 1999.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "1013.25 hPa, 21.50 " + DEG + "C\n");
    EXPECT_NE(out.find("1051.09 hPa, 21.50 " + DEG + "C  (1999)\n"), std::string::npos);
}

}  // namespace
