// The sensor commands against the simulated sensor in the same process, on
// the manual clock that the program's own waits move.
#include <gtest/gtest.h>

#include <string>

#include "app/sensor.h"
#include "devices/sensor_device.h"
#include "tests/support/sim_layer_fixture.h"
#include "wire/types.h"

namespace {

const uint8_t SENSOR[8] = {0xA2, 1, 2, 3, 4, 5, 6, 0x82};
// The same bytes as SENSOR in the type the network's lookup takes. Both must agree with the rom
// text below, or the device is not found.
const devices::Rom SENSOR_ROM = {0xA2, 1, 2, 3, 4, 5, 6, 0x82};
// The device table comes last, so a test can append further keys, such as faults, and they belong
// to this device.
const std::string ONE_SENSOR =
    "[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\n"
    "pressure = 99950\ntemperature = 187\n";

class SensorOnTheNetwork : public SimLayerTest {
protected:
    // The 3 in the string must match the adapter's port in the description.
    int open(const std::string &description) {
        use_network(description);
        return session_open_string("{3,5}");
    }
    // Looked up at each use, so no pointer is kept across another open().
    devices::SensorDevice *device() { return network->find_sensor(SENSOR_ROM); }
    double Press = 0.0;
    double Temp = 0.0;
    uint8_t stat = 0;
};

TEST_F(SensorOnTheNetwork, TheModeIsWrittenOnceAndEverySampleConvertsAndReads) {
    int portnum = open(ONE_SENSOR);
    EXPECT_EQ(sensor_write_mode(portnum, SENSOR, 0x37), TRUE);
    // Each sample takes one conversion and one read, so equal counts of 3 show that nothing was
    // retried, even with a wait of 0. The status 0x07 is the low three bits of mode 0x37.
    for (int i = 0; i < 3; i++) ASSERT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 0), TRUE);
    EXPECT_EQ(device()->mode_writes(), 1);
    EXPECT_EQ(device()->mode(), 0x37);
    EXPECT_EQ(device()->conversions(), 3);
    EXPECT_EQ(device()->scratchpad_reads(), 3);
    EXPECT_DOUBLE_EQ(Press, 999.50);
    EXPECT_DOUBLE_EQ(Temp, 18.7);
    EXPECT_EQ(stat, 0x07);
}

TEST_F(SensorOnTheNetwork, ADeviceThatIgnoresItsSelectionTakesNoModeAndAnswersNothing) {
    int portnum = open(ONE_SENSOR + "faults = { select_fails = 1.0 }\n");
    EXPECT_EQ(sensor_write_mode(portnum, SENSOR, 0x01), TRUE);
    EXPECT_EQ(device()->mode_writes(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25), FALSE);
    // Five CRC lines also show that each attempt got as far as the read: the command echo matches
    // although no device took the command.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), 
              "CRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\n")
        << "the line stays high: ten 0xFF bytes fail the check";
    EXPECT_EQ(device()->conversions(), 0);
}

TEST_F(SensorOnTheNetwork, ASampleReadTooEarlyGivesThePreviousValuesMarkedInProgress) {
    int portnum = open(ONE_SENSOR + "pressure_swing = 500\nswing_period_s = 10\n");
    sensor_write_mode(portnum, SENSOR, 0x03);  // a 720 ms conversion
    // The 800 ms wait outlasts the conversion, so this sample is complete and gives a pressure to
    // compare with.
    ASSERT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 800), TRUE);
    double previous = Press;
    clock.advance_ms(2500);  // the pressure has moved on since
    // Every attempt starts a new conversion and reads it at once.
    testing::internal::CaptureStdout();
    ASSERT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 0), TRUE);
    std::string five;
    for (int i = 0; i < SENSOR_ATTEMPTS; i++) five += "Measurement in progress\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), five);
    // The mode bits stay in the status next to the in-progress bit 0x08.
    EXPECT_EQ(stat, 0x03 | 0x08);
    EXPECT_DOUBLE_EQ(Press, previous);
    EXPECT_EQ(device()->conversions(), 1 + SENSOR_ATTEMPTS);
}

TEST_F(SensorOnTheNetwork, TheProgramsWaitsCoverEveryOneShotMode) {
    const struct {
        int mode;
        int wait_ms;
    } cases[] = {{0x00, 25}, {0x01, 50}, {0x03, 800}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        int portnum = open(ONE_SENSOR);
        sensor_write_mode(portnum, SENSOR, c.mode);
        testing::internal::CaptureStdout();
        ASSERT_EQ(sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, c.wait_ms), TRUE);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Equality with the mode means that bit 0x08 is clear: the conversion had ended when it
        // was read. In mode 0x03, 800 ms leaves 80 ms to spare over the 720 ms needed.
        EXPECT_EQ(stat, c.mode);
        // Each case opens the same port again on a new description, so the session is closed
        // first.
        session_close(portnum);
    }
}

}  // namespace
