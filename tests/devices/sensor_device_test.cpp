/*
 * Drives the simulated sensor as a bus master would: select it by ROM number, send a command, move
 * the manual clock, then read the scratchpad back. SensorSim wraps these steps over a session on
 * the simulated network, and Scratchpad decodes the ten bytes that come back. Time passes for a
 * conversion only when a test advances the clock, so the limits can be checked to the millisecond.
 * The fault tests depend on the exact number and order of selections, bytes and reads, so an added
 * call shifts which one fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/sensor_device.h"
#include "rom/rom.h"
#include "tests/support/sim_fixture.h"

namespace {

const Rom SENSOR = rom_of("A2 01 02 03 04 05 06 82");
// Ends inside the device's table, so a test can append further device keys, or a faults table
// after them. Keys appended after the faults header would belong to the faults instead.
const std::string ONE_SENSOR =
    "[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\n"
    "pressure = 101325\ntemperature = -15\n";

struct Scratchpad {
    // Byte 0 is the status, bytes 1 to 4 the temperature, 5 to 8 the pressure, both low byte
    // first, and byte 9 the CRC. After a calibration command, bytes 1 to 8 hold four 16-bit words
    // instead.
    std::vector<uint8_t> bytes;  // the ten answer bytes
    // The top byte is made unsigned before its shift, since shifting a byte of 0x80 or more by 24
    // would not fit an int. The cast of the sum restores the sign: F1 FF FF FF gives -15.
    int32_t le32(int at) const {
        return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                    static_cast<uint32_t>(bytes[at + 3]) << 24);
    }
    uint8_t status() const { return bytes[0]; }
    int32_t temperature() const { return le32(1); }
    int32_t pressure() const { return le32(5); }
    uint16_t word(int k) const { return static_cast<uint16_t>(bytes[1 + 2 * k] | bytes[2 + 2 * k] << 8); }
    // Running the CRC over the data and its own CRC byte leaves 0 when they match. Ten zero bytes
    // pass as well, so this alone does not prove that a device answered.
    bool crc_ok() const { return rom::crc8(bytes.data(), 10) == 0; }
    // What a read gives when no device answers: the line stays high.
    bool nobody_answered() const { return bytes == std::vector<uint8_t>(10, 0xFF); }
};

struct SensorSim : SimSession {
    using SimSession::SimSession;
    // True only if the device was selected and the byte came back unchanged. It costs one
    // selection, which matters to tests that count them.
    bool command(uint8_t byte) { return select(SENSOR) == 1 && net.touch_byte(handle, byte) == byte; }
    // Returns nothing because ASSERT_EQ leaves by a plain return; on failure it ends this helper,
    // not the calling test.
    void write_mode(uint8_t mode) {
        ASSERT_EQ(select(SENSOR), 1);
        exchange({0x4E, mode});
    }
    Scratchpad read() {
        EXPECT_EQ(select(SENSOR), 1);
        // The ten 0xFF bytes after the command are read slots: the master leaves the line high and
        // the device pulls it low for its zeros. The echo of 0xBE is dropped from the result.
        std::vector<uint8_t> block(11, 0xFF);
        block[0] = 0xBE;
        block = exchange(block);
        return Scratchpad{std::vector<uint8_t>(block.begin() + 1, block.end())};
    }
};

TEST(SimSensor, AConversionReadInTimeGivesFreshValues) {
    SensorSim sim(ONE_SENSOR);
    sim.write_mode(0x00);
    ASSERT_TRUE(sim.command(0x44));
    sim.clock.advance_ms(25);
    Scratchpad pad = sim.read();
    EXPECT_TRUE(pad.crc_ok());
    EXPECT_EQ(pad.status(), 0x00);
    EXPECT_EQ(pad.pressure(), 101325);
    EXPECT_EQ(pad.temperature(), -15);
}

TEST(SimSensor, ConversionTimeGrowsWithTheMode) {
    // Modes 0x37 and 0x04 need no wait. The status repeats the low three bits of the mode, so 0x37
    // reads back as 7, and 0x08 is added while a conversion runs.
    const struct {
        uint8_t mode;
        int64_t ms;
    } cases[] = {{0x00, 20}, {0x01, 45}, {0x03, 720}, {0x02, 320}, {0x37, 0}, {0x04, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.mode));
        SensorSim sim(ONE_SENSOR);
        sim.write_mode(c.mode);
        ASSERT_TRUE(sim.command(0x44));
        if (c.ms > 0) {
            // Tests both sides of the limit: mode 0x00 reads 0x08 at 19 ms and 0x00 at 20 ms. The
            // early read must not disturb the running conversion, or the second read would fail.
            sim.clock.advance_ms(c.ms - 1);
            Scratchpad early = sim.read();
            EXPECT_EQ(early.status(), (c.mode & 0x07) | 0x08) << "read too early";
            EXPECT_EQ(early.pressure(), 0) << "the previous values: none yet";
            EXPECT_TRUE(early.crc_ok());
            sim.clock.advance_ms(1);
        }
        Scratchpad pad = sim.read();
        EXPECT_EQ(pad.status(), c.mode & 0x07);
        EXPECT_EQ(pad.pressure(), 101325);
        EXPECT_EQ(devices::sensor_conversion_us(c.mode), c.ms * 1000);
    }
}

// The limits leave room above the conversion times: 25 ms for 20, 50 for 45 and 800 for 720.
TEST(SimSensor, ProgramWaitsAreLongEnoughForTheirModes) {
    EXPECT_LE(devices::sensor_conversion_us(0x00), 25'000);
    EXPECT_LE(devices::sensor_conversion_us(0x01), 50'000);
    EXPECT_LE(devices::sensor_conversion_us(0x03), 800'000);
    EXPECT_EQ(devices::sensor_conversion_us(0x37), 0);
}

TEST(SimSensor, CalibrationPagesHoldTheConfiguredWords) {
    SensorSim sim(ONE_SENSOR + "calibration = [[1, -2, 3, 65535], [32768, 5, 6, 7], [8, 9, 10, 11]]\n");
    // The words as 16-bit patterns: -2 becomes 0xFFFE and 32768 becomes 0x8000, so signed and
    // unsigned settings share one form.
    const std::vector<std::vector<uint16_t>> pages = {{1, 0xFFFE, 3, 0xFFFF}, {0x8000, 5, 6, 7}, {8, 9, 10, 11}};
    for (int page = 0; page < 3; page++) {
        // Commands 0x47, 0x48 and 0x49 load pages 0, 1 and 2 into the scratchpad, where the next
        // read finds them.
        ASSERT_TRUE(sim.command(static_cast<uint8_t>(0x47 + page)));
        Scratchpad pad = sim.read();
        EXPECT_TRUE(pad.crc_ok());
        for (int k = 0; k < 4; k++) EXPECT_EQ(pad.word(k), pages[page][k]) << page << "/" << k;
    }
}

// Keeps the defaults useful for catching sign mistakes: a word above 32767 turns negative if it is
// taken as signed.
TEST(SimSensor, DefaultCalibrationHasBothSignsAndLargeUnsignedWords) {
    devices::SensorSettings settings;
    EXPECT_GE(static_cast<int16_t>(settings.calibration[0][0]), 0);  // ac1
    EXPECT_LT(static_cast<int16_t>(settings.calibration[0][1]), 0);  // ac2
    EXPECT_GT(settings.calibration[0][3], 32767);                    // ac4
    EXPECT_GT(settings.calibration[1][0], 32767);                    // ac5
}

TEST(SimSensor, ConfiguredFaultsFireOnTheirOccurrences) {
    // Each kind of fault counts its own events, so the same number in two lists does not mean the
    // same moment.
    SensorSim sim(ONE_SENSOR +
                  "[adapter.device.faults]\ncrc_wrong = [2]\nselect_fails = [4]\necho_altered = [3]\n"
                  "block_short = [2]\n");
    sim.write_mode(0x04);  // selection 1, listened byte 1 (0x4E), 2 (mode)... block 1
    Scratchpad first = sim.read();  // selection 2, block 2: cut short
    (void)first;
    int16_t count = 0;
    EXPECT_EQ(sim.select(SENSOR), 1);  // selection 3
    std::vector<uint8_t> block(11, 0xFF);
    block[0] = 0xBE;
    sim.exchange(block, &count);  // block 3: listened byte 3 (0xBE) is pulled low
    // The selection itself still answers 1, since read() expects that; only the unanswered 0xFF
    // bytes show that the sensor ignored it.
    EXPECT_TRUE(sim.read().nobody_answered()) << "selection 4 is ignored";
    Scratchpad pad = sim.read();  // selection 5, scratchpad read 2: wrong CRC
    EXPECT_FALSE(pad.crc_ok());
    Scratchpad good = sim.read();
    EXPECT_TRUE(good.crc_ok());
    EXPECT_EQ(sim.net.find_sensor(SENSOR)->crc_faults(), 1);
}

TEST(SimSensor, ALineHeldLowAnswersTenZeroBytesOnItsOccurrences) {
    SensorSim sim(ONE_SENSOR + "[adapter.device.faults]\nall_zero = [2, 3]\n");
    sim.write_mode(0x04);
    const struct {
        uint8_t load_page;  // a calibration page command before the read (0: none)
        bool zeros;
    } reads[] = {{0, false}, {0, true}, {0x47, true}, {0x48, false}};
    int read = 0;
    for (const auto &r : reads) {
        SCOPED_TRACE(++read);
        if (r.load_page != 0) ASSERT_TRUE(sim.command(r.load_page));
        Scratchpad pad = sim.read();
        EXPECT_EQ(pad.bytes == std::vector<uint8_t>(10, 0), r.zeros);
        EXPECT_TRUE(pad.crc_ok()) << "ten zeros pass a CRC8 check";
    }
    EXPECT_EQ(sim.net.find_sensor(SENSOR)->all_zero_faults(), 2);
    EXPECT_EQ(sim.net.find_sensor(SENSOR)->crc_faults(), 0);
}

TEST(SimSensor, AShortBlockAndAnAlteredEchoAreVisibleToTheMaster) {
    SensorSim sim(ONE_SENSOR + "[adapter.device.faults]\nblock_short = [1]\necho_altered = [1]\n");
    ASSERT_EQ(sim.select(SENSOR), 1);
    EXPECT_NE(sim.net.touch_byte(sim.handle, 0x44), 0x44) << "the first listened byte is pulled low";
    // Selects again because the altered byte has spoilt the command. Neither the selections nor
    // the single byte counts as a block, so the exchange below is block 1.
    ASSERT_EQ(sim.select(SENSOR), 1);
    int16_t count = 0;
    sim.exchange(std::vector<uint8_t>(11, 0xFF), &count);
    EXPECT_EQ(count, 5);
}

TEST(SimSensor, StuckInProgressAndMutedDevices) {
    SensorSim stuck(ONE_SENSOR + "stuck_in_progress = true\n");
    stuck.write_mode(0x00);
    ASSERT_TRUE(stuck.command(0x44));
    // Mode 0x00 needs only 20 ms, so after a full second the progress bit can be set only by the
    // configured fault.
    stuck.clock.advance_ms(1000);
    EXPECT_EQ(stuck.read().status() & 0x08, 0x08);

    SensorSim muted(ONE_SENSOR + "mute_after = 1\n");
    EXPECT_FALSE(muted.read().nobody_answered());
    // The mute setting counts openings of the port: the first one is answered, and the second
    // finds the device in a search but gets no data.
    muted.close();
    ASSERT_TRUE(muted.open());
    EXPECT_EQ(muted.search_all().size(), 1u) << "still listed";
    EXPECT_TRUE(muted.read().nobody_answered()) << "but no longer answers";
}

TEST(SimSensor, SwingAndNoiseStayWithinTheirBounds) {
    SensorSim sim(ONE_SENSOR + "pressure_swing = 100\npressure_noise = 5\nswing_period_s = 60\n");
    sim.write_mode(0x04);
    int32_t low = INT32_MAX;
    int32_t high = INT32_MIN;
    // 200 steps of 0.7 s cover 140 s, more than two swing periods of 60 s, so the samples pass
    // near both extremes. Mode 0x04 needs no wait and no conversion command between reads.
    for (int i = 0; i < 200; i++) {
        sim.clock.advance_ms(700);
        int32_t p = sim.read().pressure();
        low = std::min(low, p);
        high = std::max(high, p);
    }
    // The bound is the swing of 100 plus the noise of 5. The full spread is thus at most 210, and
    // more than 150 of it must be seen.
    EXPECT_GE(low, 101325 - 105);
    EXPECT_LE(high, 101325 + 105);
    EXPECT_GT(high - low, 150) << "the value does move";
}

}  // namespace
