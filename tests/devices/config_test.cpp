/*
 * Parses descriptions of simulated networks, written as TOML, and checks either the configuration
 * that results or the exact complaint. parse_network takes the text and a name that heads its
 * error messages, while load_network takes a path. Both return a result holding a configuration or
 * a reason, so the tests look at which it is before using it. Accepted descriptions come first,
 * followed by tables of small broken ones whose messages must name the offending line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "devices/config.h"

namespace {

using devices::NetworkConfig;
using devices::NEVER_AWAY;

TEST(SimConfig, TheDefaultNetworkHasTheSensorAndASecondDeviceOnCom3) {
    auto read = devices::parse_network(devices::DEFAULT_NETWORK, "default");
    // Stops the test on failure, because dereferencing the result below needs a configuration to
    // be there. The size checks further down guard the indexing in the same way.
    ASSERT_TRUE(read) << read.reason();
    const NetworkConfig &config = *read;
    ASSERT_EQ(config.adapters.size(), 1u);
    EXPECT_EQ(config.adapters[0].port, 3);
    ASSERT_EQ(config.adapters[0].devices.size(), 2u);
    // The bytes keep the order in which the ROM number is written, family code first.
    EXPECT_EQ(config.adapters[0].devices[0].settings.rom, (devices::Rom{0xA2, 1, 2, 3, 4, 5, 6, 0x82}));
    EXPECT_EQ(config.adapters[0].devices[0].kind, devices::DeviceKind::Sensor);
    EXPECT_EQ(config.adapters[0].devices[1].settings.rom,
              (devices::Rom{0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56}));
    EXPECT_EQ(config.adapters[0].devices[1].kind, devices::DeviceKind::Plain);
    EXPECT_TRUE(config.bus_time);
    EXPECT_FALSE(config.virtual_time);
}

// Gives the optional keys together in one text and samples the fields they end up in. The ROM
// number stands without spaces here, a spelling accepted alongside the spaced one.
TEST(SimConfig, AFullDescriptionLoads) {
    const char *text = R"(
[sim]
time = "virtual"
wait_log = "waits.txt"
bus_time = false
exit_after_openings = 40
default_port = 2

[[adapter]]
port = 7
unplug_after = 3
unplug_for = 2
program_voltage = false

[[adapter.device]]
rom = "A201020304050682"
kind = "sensor"
present_from = 2
present_until = 9
mute_after = 5
alarm = true
seed = 4
pressure = 99000
temperature = -40
pressure_swing = 10
temperature_swing = 2
swing_period_s = 600
pressure_noise = 1
temperature_noise = 1
calibration = [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]
stuck_in_progress = true
faults = { crc_wrong = [1, 3], select_fails = 0.25, echo_altered = [2], block_short = 0.5, all_zero = 0.125 }
)";
    auto read = devices::parse_network(text, "full.toml");
    ASSERT_TRUE(read) << read.reason();
    const NetworkConfig &config = *read;
    EXPECT_TRUE(config.virtual_time);
    EXPECT_EQ(config.wait_log, "waits.txt");
    EXPECT_FALSE(config.bus_time);
    EXPECT_EQ(config.exit_after_openings, 40);
    const auto &adapter = config.adapters.at(0);
    EXPECT_EQ(adapter.unplug_after, 3);
    EXPECT_FALSE(adapter.program_voltage);
    const auto &device = adapter.devices.at(0);
    EXPECT_EQ(device.settings.present_from, 2);
    EXPECT_EQ(device.sensor.pressure, 99000);
    // Indexed by page, then by word: the last word of the third page is 12.
    EXPECT_EQ(device.sensor.calibration[2][3], 12);
    // A fault takes one of two forms: a list names the occurrences that fail, counted from 1, and
    // a plain number gives the probability for each occurrence.
    EXPECT_EQ(device.sensor.crc_wrong.occurrences, (std::set<int64_t>{1, 3}));
    EXPECT_DOUBLE_EQ(device.sensor.all_zero.probability, 0.125);
    EXPECT_DOUBLE_EQ(device.settings.select_fails.probability, 0.25);
    EXPECT_TRUE(device.sensor.stuck_in_progress);
}

// Expected values are in microseconds: "1h02m03s" is 3600 + 120 + 3 = 3723 seconds, hence
// 3'723'000'000. Without an away_at the adapter has NEVER_AWAY, and an away_at without an away_for
// leaves the duration at 0.
TEST(SimConfig, AnAdapterIsAwayAtAndForDurationsInHoursMinutesAndSeconds) {
    const struct {
        const char *keys;
        int64_t at_us;
        int64_t for_us;
    } cases[] = {
        {"", NEVER_AWAY, 0},
        {"away_at = \"90m\"\naway_for = \"5m\"\n", 5'400'000'000, 300'000'000},
        {"away_at = \"0s\"\naway_for = \"30s\"\n", 0, 30'000'000},
        {"away_at = \"1h02m03s\"\n", 3'723'000'000, 0},
        {"away_at = \"2h\"\naway_for = \"1h30s\"\n", 7'200'000'000, 3'630'000'000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        // The keys follow the adapter's header and port directly, so they belong to that adapter's
        // table.
        auto read = devices::parse_network(std::string("[[adapter]]\nport = 3\n") + c.keys, "t.toml");
        ASSERT_TRUE(read) << read.reason();
        const NetworkConfig &config = *read;
        EXPECT_EQ(config.adapters.at(0).away_at_us, c.at_us);
        EXPECT_EQ(config.adapters.at(0).away_for_us, c.for_us);
    }
}

TEST(SimConfig, MistakesAreReportedWithTheirLine) {
    const struct {
        const char *text;
        // The beginning of the expected message. For the broken table header it ends after the
        // line number, leaving the wording of the syntax error open.
        const char *error;
    } cases[] = {
        {"[[adapter]]\nport = 3\ncolour = 1\n", "t.toml:3: unknown key 'colour' in an adapter"},
        {"[[adapter]]\nport = 30000\n", "t.toml:2: 'port' must be from 1 to 255"},
        {"[[adapter]]\nport = 0\n", "t.toml:2: 'port' must be from 1 to 255"},
        {"[[adapter]]\nunplug_after = 1\n", "t.toml:1: an adapter needs its 'port'"},
        {"[[adapter]]\nport = 3\n[[adapter]]\nport = 3\n", "t.toml:4: two adapters on port 3"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02\"\n",
         "t.toml:4: malformed ROM number \"A2 01 02\": 8 hexadecimal bytes expected, byte 0 first"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 8G\"\n",
         "t.toml:4: malformed ROM number \"A2 01 02 03 04 05 06 8G\": 8 hexadecimal bytes expected, byte 0 first"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nkind = \"plain\"\n", "t.toml:3: a device needs its 'rom'"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"28 11 22 33 44 55 66 56\"\npressure = 5\n",
         "t.toml:5: unknown key 'pressure' in a device"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\nkind = \"lamp\"\n",
         "t.toml:5: 'kind' must be \"plain\", \"sensor\" or \"memory\""},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\nfaults = { crc_wrong = 2.0 }\n",
         "t.toml:5: 'crc_wrong' must be from 0.000000 to 1.000000"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\nfaults = { crc_wrong = [0] }\n",
         "t.toml:5: 'crc_wrong' lists occurrences from 1 on"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\nfaults = { melt = [1] }\n",
         "t.toml:5: unknown key 'melt' in 'faults'"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"E0 01 00 00 00 00 00 00\"\nfaults = { all_zero = [1] }\n",
         "t.toml:5: unknown key 'all_zero' in 'faults'"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\ncalibration = [[1, 2]]\n",
         "t.toml:5: 'calibration' must be 3 pages of 4 words, each from -32768 to 65535"},
        {"[sim]\nbus_time = 1\n", "t.toml:2: 'bus_time' must be true or false"},
        {"[sim]\nspeed = 1\n", "t.toml:2: unknown key 'speed' in [sim]"},
        {"[sim]\ntime = \"fast\"\n", "t.toml:2: 'time' must be \"real\" or \"virtual\""},
        {"[sim]\ntime = true\n", "t.toml:2: 'time' must be \"real\" or \"virtual\""},
        {"[sim]\ntime = \"real\"\nwait_log = \"w.txt\"\n", "t.toml:3: 'wait_log' needs time = \"virtual\""},
        {"[sim]\ntime = \"virtual\"\nwait_log = \"\"\n", "t.toml:3: 'wait_log' must be a file name"},
        {"adapters = 1\n", "t.toml:1: unknown key 'adapters' in the file"},
        {"[[adapter]\nport = 3\n", "t.toml:1: "},
        {"[[adapter]]\nport = \"three\"\n", "t.toml:2: 'port' must be a whole number"},
        {"[[adapter]]\nport = 3\naway_for = \"5m\"\n", "t.toml:3: 'away_for' needs an 'away_at'"},
        {"[[adapter]]\nport = 3\naway_at = \"1m\"\naway_for = \"0s\"\n", "t.toml:4: 'away_for' must be longer than 0s"},
        // Of two mistakes the first read is named, wherever each stands in the file.
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\ntemperature = \"warm\"\n"
         "pressure = 1e12\n",
         "t.toml:6: 'pressure' must be a whole number"},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\nseed = -1\nalarm = 2\n",
         "t.toml:6: 'alarm' must be true or false"},
        {"[[adapter]]\nport = 3\nprogram_voltage = 1\n[[adapter.device]]\nrom = \"A2\"\n",
         "t.toml:3: 'program_voltage' must be true or false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto read = devices::parse_network(c.text, "t.toml");
        EXPECT_FALSE(read) << "a bad description gives no network, so no adapter";
        // Compares only as many characters as the case gives. The check before it does not stop
        // the test, so a description that loads by mistake must be kept from asking for a reason.
        if (!read) EXPECT_EQ(read.reason().substr(0, strlen(c.error)), c.error);
    }
}

TEST(SimConfig, AnAwayTimeThatIsNotADurationIsAMistake) {
    // Each value is pasted in as TOML, so the first is a bare number and the others are strings.
    // Every number needs a unit of h, m or s, the units must run from large to small without
    // repeats, and signs, fractions, spaces and a seven-digit count are refused.
    for (const char *value : {"90", "\"\"", "\"5\"", "\"m\"", "\"5x\"", "\"-5s\"", "\"30m1h\"", "\"1m1m\"",
                              "\"5 m\"", "\"1.5h\"", "\"1234567s\"", "\"5m \""}) {
        SCOPED_TRACE(value);
        auto read = devices::parse_network(std::string("[[adapter]]\nport = 3\naway_at = ") + value + "\n", "t.toml");
        ASSERT_FALSE(read);
        // Compared in full, since all of these values must give the same message.
        EXPECT_EQ(read.reason(), "t.toml:3: 'away_at' must be a duration such as \"90m\", \"30s\" or \"1h30m\"");
    }
}

TEST(SimConfig, NonAsciiTextIsRefusedOutsideComments) {
    // The first found by fuzzing: a non-ASCII letter right after a table header.
    const struct {
        // In the degree sign case the literal is split before the C because a hexadecimal escape
        // takes in every hex digit after it, and \xB0C would be a single escape too large for a
        // char.
        std::string text;
        bool loads;
    } cases[] = {
        {"[s\xC9\xAA", false},
        {"[sim]\nbus_time = true \xC2\xA0\n", false},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 \xC3\xA9\"\n", false},
        {"# 21.5 \xC2\xB0""C\n[[adapter]]\nport = 3 # on COM3 \xE2\x80\x94 the default\n", true},
        {"[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"28 11 22 33 44 55 66 56\" # \"quoted \xC2\xB0\"\n", true},
    };
    // The loading cases hold non-ASCII bytes only behind a #. The last one also puts quotes inside
    // the comment, which must not be taken for the start of a string.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto read = devices::parse_network(c.text, "t.toml");
        EXPECT_EQ(read.ok(), c.loads) << (read ? "" : read.reason());
        // Searches within the reason, because the file name and line number in front of the
        // wording differ from case to case.
        if (!c.loads && !read)
            EXPECT_NE(read.reason().find(": only ASCII text is allowed outside comments"), std::string::npos) << read.reason();
    }
}

TEST(SimConfig, AMissingFileIsNamed) {
    auto read = devices::load_network("/nonexistent/net.toml");
    ASSERT_FALSE(read);
    // No line number follows the path, as there was no text to point into.
    EXPECT_EQ(read.reason(), "/nonexistent/net.toml: cannot be read");
}

}  // namespace
