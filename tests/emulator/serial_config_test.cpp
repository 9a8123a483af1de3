#include <gtest/gtest.h>

#include <string>

#include "emulator/serial_config.h"

namespace {

TEST(SerialConfig, TheSerialTableLoadsAndDefaultsToAPlainChip) {
    const char *text = R"(
[[adapter]]
port = 3
[adapter.serial]
chip = false
unplug_after_detections = 2
unplug_after_replies = 40
replug_after_s = 1.5
shorted = true
reply_delay_us = 300
reply_corrupted = [1, 4]
reply_dropped = 0.25
search_reply_corrupted = [2]
seed = 9
latency_ms = 16
latency_jitter_ms = 16
uncalibrated_low_rate = "calibration"
reset_byte_calibrates = true
search_reply_spoils = "path"
power_up_ms = 250

[[adapter]]
port = 4
)";
    emulator::EmulatorConfig config;
    std::string error;
    ASSERT_TRUE(emulator::parse_emulator_config(text, "serial.toml", config, error)) << error;
    const emulator::SerialConfig &serial = config.serial.at(0);
    EXPECT_FALSE(serial.chip);
    EXPECT_EQ(serial.unplug_after_detections, 2);
    EXPECT_EQ(serial.unplug_after_replies, 40);
    EXPECT_DOUBLE_EQ(serial.replug_after_s, 1.5);
    EXPECT_TRUE(serial.shorted);
    EXPECT_EQ(serial.reply_delay_us, 300);
    EXPECT_EQ(serial.reply_corrupted.occurrences, (std::set<int64_t>{1, 4}));
    EXPECT_DOUBLE_EQ(serial.reply_dropped.probability, 0.25);
    EXPECT_EQ(serial.search_reply_corrupted.occurrences, (std::set<int64_t>{2}));
    EXPECT_EQ(serial.seed, 9u);
    EXPECT_EQ(serial.latency_ms, 16);
    EXPECT_EQ(serial.latency_jitter_ms, 16);
    EXPECT_EQ(serial.uncalibrated_low_rate, emulator::UncalibratedLowRate::Calibration);
    EXPECT_TRUE(serial.reset_byte_calibrates);
    EXPECT_EQ(serial.search_reply_spoils, emulator::SearchSpoil::Path);
    EXPECT_EQ(serial.power_up_ms, 250);

    const emulator::SerialConfig &plain = config.serial.at(1);
    EXPECT_TRUE(plain.chip);
    EXPECT_FALSE(plain.shorted);
    EXPECT_FALSE(plain.reply_dropped.active());
    EXPECT_EQ(plain.unplug_after_replies, 0);
    EXPECT_FALSE(plain.search_reply_corrupted.active());
    EXPECT_EQ(plain.latency_ms, 0);
    EXPECT_EQ(plain.latency_jitter_ms, 0);
    EXPECT_EQ(plain.uncalibrated_low_rate, emulator::UncalibratedLowRate::Reset);
    EXPECT_FALSE(plain.reset_byte_calibrates);
    EXPECT_EQ(plain.search_reply_spoils, emulator::SearchSpoil::Rom);
    EXPECT_EQ(plain.power_up_ms, 0);
}

TEST(SerialConfig, MistakesAreReportedWithTheirLine) {
    const struct {
        const char *serial;
        const char *error;
    } cases[] = {
        {"colour = 1", "t:4: unknown key 'colour' in 'serial'"},
        {"chip = 1", "t:4: 'chip' must be true or false"},
        {"unplug_after_replies = -1", "t:4: 'unplug_after_replies' must be from 0 to 4611686018427387903"},
        {"replug_after_s = \"soon\"", "t:4: 'replug_after_s' must be a number"},
        {"reply_dropped = [0]", "t:4: 'reply_dropped' lists occurrences from 1 on"},
        {"reply_corrupted = 2.0", "t:4: 'reply_corrupted' must be from 0.000000 to 1.000000"},
        {"search_reply_corrupted = [0]", "t:4: 'search_reply_corrupted' lists occurrences from 1 on"},
        {"search_reply_corrupted = -0.5", "t:4: 'search_reply_corrupted' must be from 0.000000 to 1.000000"},
        {"latency_ms = 256", "t:4: 'latency_ms' must be from 0 to 255"},
        {"latency_ms = -1", "t:4: 'latency_ms' must be from 0 to 255"},
        {"latency_ms = 1.5", "t:4: 'latency_ms' must be a whole number"},
        {"latency_jitter_ms = 1", "t:4: 'latency_jitter_ms' must be from 0 to 'latency_ms' (0)"},
        {"latency_ms = 4\nlatency_jitter_ms = 5", "t:5: 'latency_jitter_ms' must be from 0 to 'latency_ms' (4)"},
        {"latency_ms = 4\nlatency_jitter_ms = -1", "t:5: 'latency_jitter_ms' must be from 0 to 'latency_ms' (4)"},
        {"uncalibrated_low_rate = \"garbled\"", "t:4: 'uncalibrated_low_rate' must be \"reset\" or \"calibration\""},
        {"uncalibrated_low_rate = true", "t:4: 'uncalibrated_low_rate' must be \"reset\" or \"calibration\""},
        {"search_reply_spoils = \"bits\"", "t:4: 'search_reply_spoils' must be \"rom\", \"path\" or \"random\""},
        {"power_up_ms = 60001", "t:4: 'power_up_ms' must be from 0 to 60000"},
        {"power_up_ms = -5", "t:4: 'power_up_ms' must be from 0 to 60000"},
    };
    for (const auto &c : cases) {
        std::string text = std::string("[[adapter]]\nport = 3\n[adapter.serial]\n") + c.serial + "\n";
        emulator::EmulatorConfig config;
        std::string error;
        EXPECT_FALSE(emulator::parse_emulator_config(text, "t", config, error)) << c.serial;
        EXPECT_EQ(error, c.error);
    }
    emulator::EmulatorConfig config;
    std::string error;
    EXPECT_FALSE(emulator::parse_emulator_config("[[adapter]]\nport = 3\nserial = 1\n", "t", config, error));
    EXPECT_EQ(error, "t:3: 'serial' must be a table");
}

}  // namespace
