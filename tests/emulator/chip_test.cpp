#include <gtest/gtest.h>

#include <set>
#include <string>

#include "devices/memory_device.h"
#include "emulator/chip.h"
#include "tests/emulator/chip_host.h"

namespace {

using chip_host::Bytes;
using chip_host::Host;

// The document's worked search example: ROM bits 0-3 are 1,0,1,1 on one
// device and 1,1,0,1 on the other.
const char *const TWO_DEVICES = R"(
[[adapter]]
port = 1
[[adapter.device]]
rom = "0D 00 00 00 00 00 00 00"
[[adapter.device]]
rom = "0B 00 00 00 00 00 00 00"
)";

std::string network_with(const std::string &adapter_keys, const std::string &devices = "") {
    return "[[adapter]]\nport = 1\n" + adapter_keys + "\n" + devices;
}

const char *const ONE_DEVICE = "[[adapter.device]]\nrom = \"28 11 22 33 44 55 66 56\"\n";

// A search pass with the accelerator: reset, search command, the 16 bytes
// of choices, command mode again. Returns the 18 replies: the reset's, the
// search command's echo, the 16 accelerator bytes'.
Bytes search_replies(Host &host, const devices::Rom &choices) {
    Bytes sent = {0xC1, 0xE1, 0xF0, 0xE3, 0xB1, 0xE1};
    Bytes path = chip_host::search_choices(choices);
    sent.insert(sent.end(), path.begin(), path.end());
    sent.insert(sent.end(), {0xE3, 0xA1});
    Bytes heard = host.exchange(sent);
    EXPECT_EQ(heard.size(), 18u);
    return heard;
}

// The 16 accelerator replies of a pass.
Bytes search_pass(Host &host, const devices::Rom &choices) {
    Bytes heard = search_replies(host, choices);
    EXPECT_EQ(heard.at(1), 0xF0);  // the search command's echo
    return Bytes(heard.begin() + 2, heard.end());
}

using chip_host::rom_found;

TEST(Chip, SearchAcceleratorGivesTheWorkedExampleBytes) {
    Host host(TWO_DEVICES);
    host.detect();
    // Pass 1, all choices 0: a conflict at bit 1, 0 taken: the first device.
    Bytes pass = search_pass(host, devices::Rom{});
    EXPECT_EQ(pass.at(0), 0xA6);
    EXPECT_EQ(rom_found(pass), (devices::Rom{0x0D, 0, 0, 0, 0, 0, 0, 0}));
    // Pass 2, r1 = 1 (byte 0 = 08h): the second device.
    pass = search_pass(host, devices::Rom{0x02, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(pass.at(0), 0x8E);
    EXPECT_EQ(rom_found(pass), (devices::Rom{0x0B, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Chip, SearchPassOnTheDefaultNetworkDecodesToItsDevicesAndFailsOnAnEmptyBus) {
    Host host(devices::DEFAULT_NETWORK);
    host.detect();
    Bytes pass = search_pass(host, devices::Rom{});
    EXPECT_EQ(rom_found(pass), (devices::Rom{0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56}));
    EXPECT_EQ(pass.at(15) & 0xC0, 0x00);  // r'63 = d63 = 0: the pass is complete

    Host empty(network_with(""));
    empty.detect();
    Bytes failed = search_pass(empty, devices::Rom{});
    EXPECT_EQ(failed, Bytes(16, 0xFF));  // no answer anywhere: every r' and d is 1
}

TEST(Chip, ResetRepliesTellPresenceAlarmShortAndProgrammingVoltage) {
    const struct {
        std::string network;
        uint8_t reply;
    } cases[] = {
        {network_with("", ONE_DEVICE), 0xED},
        {network_with("program_voltage = false", ONE_DEVICE), 0xCD},
        {network_with(""), 0xEF},
        {network_with("program_voltage = false"), 0xCF},
        {network_with("", std::string(ONE_DEVICE) + "alarm = true\n"), 0xEE},
        {network_with("[adapter.serial]\nshorted = true", ONE_DEVICE), 0xEC},
    };
    for (const auto &c : cases) {
        Host host(c.network);
        host.detect();
        EXPECT_EQ(host.exchange({0xC1}), Bytes{c.reply}) << c.network;
    }
}

TEST(Chip, SingleBitsEchoTheCommandWithTheSampledBitTwice) {
    // After the search command the device drives bit 0 of its ROM (0 for
    // family 28h), then its complement.
    Host host(network_with("", ONE_DEVICE));
    host.detect();
    EXPECT_EQ(host.exchange({0xC1, 0xE1, 0xF0, 0xE3}), (Bytes{0xED, 0xF0}));
    EXPECT_EQ(host.exchange({0x91, 0x91, 0x81}), (Bytes{0x90, 0x93, 0x80}));
    EXPECT_EQ(host.exchange({0x91}), Bytes{0x90});  // then bit 1 of the ROM, 0
}

TEST(Chip, ParametersEchoWritesAndReadBackTheirValue) {
    const struct {
        Bytes sent;
        Bytes heard;
    } cases[] = {
        {{0x17, 0x45, 0x5B, 0x3F, 0x29}, {0x16, 0x44, 0x5A, 0x3E, 0x28}},  // the driver's set-up
        {{0x0F}, {0x00}},                                                    // RBR read at 9600
        {{0x39, 0x07}, {0x38, 0x08}},                                        // SPUD 524 ms, read back
        {{0x09, 0x47, 0x09}, {0x00, 0x46, 0x06}},                            // W1LT from power-on 0 to 3
        {{0x01}, {}},                                                        // no parameter 000
    };
    for (const auto &c : cases) {
        Host host(devices::DEFAULT_NETWORK);
        host.detect();
        EXPECT_EQ(host.exchange(c.sent), c.heard);
    }
}

TEST(Chip, DoubledE3IsOneDataByteAndE3BeforeACommandLeavesDataMode) {
    Host host(network_with("", ONE_DEVICE));
    host.detect();
    // Skip ROM, then a block that holds E3: doubled, it is one byte on the bus.
    EXPECT_EQ(host.exchange({0xC1, 0xE1, 0xCC, 0x01, 0xE3, 0xE3, 0x02}), (Bytes{0xED, 0xCC, 0x01, 0xE3, 0x02}));
    EXPECT_TRUE(host.chip().data_mode());
    // E3 then a command: command mode, and the command runs.
    EXPECT_EQ(host.exchange({0xE3, 0xC1}), Bytes{0xED});
    EXPECT_FALSE(host.chip().data_mode());
    // A lone E3 waits for the next byte, in either case.
    EXPECT_EQ(host.exchange({0xE1, 0xE3}), Bytes{});
    EXPECT_TRUE(host.chip().data_mode());
}

TEST(Chip, RepliesComeAfterUartAndBusTimeAtTheCurrentRate) {
    const struct {
        int rate;
        Bytes sent;
        int64_t reply_us;  // the last reply after the first byte was written
    } cases[] = {
        {9600, {0xC1}, 1042 + 1100 + 1042},                  // reset at 9600
        {115200, {0xC1}, 87 + 1100 + 87},                    // reset at 115200
        {115200, {0xE1, 0xFF}, 87 + 87 + 480 + 87},          // one data byte: 8 slots of 60 us
        {115200, {0xB1, 0xE1, 0x00}, 3 * 87 + 720 + 87},     // accelerator byte: 12 slots
        {115200, {0x89}, 87 + 10 + 87},                      // an overdrive single bit
        {9600, {0xE1, 0xFF, 0xFF}, 3 * 1042 + 480 + 1042},   // 9600: the UART is slower than the bus
    };
    for (const auto &c : cases) {
        Host host(devices::DEFAULT_NETWORK);
        host.detect();
        if (c.rate != 9600) {
            host.exchange({0x77});
            host.set_rate(c.rate);
        }
        host.wait_us(10'000);
        int64_t start = host.now();
        host.send(c.sent);
        host.heard();
        EXPECT_EQ(host.now() - start, c.reply_us) << c.rate << " " << c.sent.size();
    }
    // Without bus time a reply comes at once.
    Host untimed(devices::DEFAULT_NETWORK, false);
    untimed.detect();
    int64_t start = untimed.now();
    EXPECT_EQ(untimed.exchange({0xC1, 0xE1, 0xFF}), (Bytes{0xED, 0xFF}));
    EXPECT_EQ(untimed.now(), start);
}

TEST(Chip, AByteArrivingWhileTwoAreHeldIsLostWithItsReply) {
    // At 115200 a data byte (480 us) outlasts a character (87 us).
    Host host(devices::DEFAULT_NETWORK);
    host.detect();
    host.exchange({0x77});
    host.set_rate(115200);
    host.exchange({0xE1});
    EXPECT_EQ(host.exchange({0xFF, 0xFF, 0xFF, 0xFF}).size(), 2u);
    EXPECT_EQ(host.chip().totals().lost, 2);

    // A host that keeps at most two unanswered bytes loses none.
    size_t answered = 0;
    size_t outstanding = 0;
    for (int i = 0; i < 16; i++) {
        if (outstanding == 2) {
            ASSERT_NE(host.chip().next_reply_us(), emulator::NEVER);
            host.wait_us(host.chip().next_reply_us() - host.now());
            size_t got = host.chip().take_replies(host.now()).size();
            answered += got;
            outstanding -= got;
        }
        host.send({0xFF});
        ++outstanding;
    }
    answered += host.heard().size();
    EXPECT_EQ(answered, 16u);
    EXPECT_EQ(host.chip().totals().lost, 2);

    // At 9600 a whole block fits: a character outlasts a data byte.
    Host slow(devices::DEFAULT_NETWORK);
    slow.detect();
    slow.exchange({0xE1});
    EXPECT_EQ(slow.exchange(Bytes(16, 0xFF)).size(), 16u);
    EXPECT_EQ(slow.chip().totals().lost, 0);
}

TEST(Chip, AHostAtAnotherRateGetsGarbageBothWays) {
    Host host(devices::DEFAULT_NETWORK);
    host.detect();
    // Sent at 19200 to a chip at 9600: garbage that is no command.
    host.set_rate(19200);
    EXPECT_EQ(host.exchange({0xC1, 0x0F, 0x17}), Bytes{});
    EXPECT_EQ(host.chip().totals().garbled, 3);
    // The chip takes 115200; its echo is sent at that rate, so a host still
    // at 9600 hears garbage, and hears the chip again once it has switched.
    host.set_rate(9600);
    EXPECT_EQ(host.exchange({0x77}), Bytes{0x76 ^ 0x5A});
    EXPECT_EQ(host.chip().rate(), 115200);
    EXPECT_EQ(host.exchange({0x0F}), Bytes{});
    host.set_rate(115200);
    EXPECT_EQ(host.exchange({0x0F, 0xC1}), (Bytes{0x06, 0xED}));
}

TEST(Chip, MasterResetBy00At4800NeedsTheCalibrationByteAndGoesBackTo9600) {
    Host host(devices::DEFAULT_NETWORK);
    // At power-up too, nothing runs before the calibration byte.
    EXPECT_EQ(host.exchange({0x0F}), Bytes{});
    EXPECT_EQ(host.exchange({0xC1}), Bytes{});
    EXPECT_EQ(host.exchange({0x0F}), Bytes{0x00});
    host.exchange({0x75});
    host.set_rate(57600);
    EXPECT_EQ(host.exchange({0x0F, 0xE1}), Bytes{0x04});
    EXPECT_TRUE(host.chip().data_mode());
    // 00h at 9600 in data mode is a data byte; at 4800 it is a master reset.
    host.set_rate(4800);
    host.exchange({0x00});
    EXPECT_EQ(host.chip().rate(), 9600);
    EXPECT_FALSE(host.chip().calibrated());
    host.set_rate(9600);
    EXPECT_EQ(host.exchange({0xC1}), Bytes{});
    EXPECT_EQ(host.exchange({0x0F, 0xE1, 0x00}), (Bytes{0x00, 0x00}));
    EXPECT_EQ(host.chip().adapter().openings(), 2);
    EXPECT_EQ(host.chip().totals().master_resets, 1);
}

TEST(Chip, AChipWaitingForItsCalibrationTakesALowRateResetAsAnotherResetOrAsItsCalibration) {
    const struct {
        const char *taken_as;
        Bytes first_c1_reply;  // after power-up
        int64_t master_resets;
    } cases[] = {
        {"reset", {}, 2},
        {"calibration", {0xED}, 1},  // the C1 is a 1-Wire reset: presence, 12 V
    };
    for (const auto &c : cases) {
        Host host(std::string(devices::DEFAULT_NETWORK) + "[adapter.serial]\nuncalibrated_low_rate = \"" +
                  c.taken_as + "\"\n");
        auto reset_and_calibrate = [&host] {
            host.set_rate(4800);
            host.send({0x00});
            host.wait_us(20'000);
            host.set_rate(9600);
            return host.exchange({0xC1});
        };
        EXPECT_EQ(reset_and_calibrate(), c.first_c1_reply) << c.taken_as;
        EXPECT_EQ(host.exchange({0x0F}), Bytes{0x00});
        // A calibrated chip takes it as a master reset either way.
        host.exchange({0x77});
        host.set_rate(115200);
        EXPECT_EQ(reset_and_calibrate(), Bytes{}) << c.taken_as;
        EXPECT_EQ(host.exchange({0x0F}), Bytes{0x00});
        EXPECT_EQ(host.chip().totals().master_resets, c.master_resets);
        EXPECT_EQ(host.chip().totals().detections, 2);
    }
}

TEST(Chip, SearchReplyFaultsFlipOneDirectionBitAndReplyFaultsTwoBits) {
    // Flips by reply: 0 the reset's, 1 the search command's echo, 2-17 the accelerator bytes'.
    auto flips = [](std::initializer_list<std::pair<size_t, uint8_t>> at) {
        Bytes mask(18, 0);
        for (const auto &[reply, bits] : at) mask.at(reply) = bits;
        return mask;
    };
    Bytes every_search_reply(18, 0x80);
    every_search_reply[0] = every_search_reply[1] = 0;
    const devices::Rom found = {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56};
    const struct {
        const char *serial;
        Bytes flipped;
        devices::Rom rom;  // what the pass reads as
        int64_t corrupted;
    } cases[] = {
        // Bits 7 and 0: ROM bit 3 and a discrepancy at ROM bit 0.
        {"reply_corrupted = [3]", flips({{2, 0x81}}), {0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56}, 1},
        {"search_reply_corrupted = [1]", flips({{2, 0x80}}), {0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56}, 1},
        {"search_reply_corrupted = [16]", flips({{17, 0x80}}), {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xD6}, 1},
        {"search_reply_corrupted = 1.0", every_search_reply, {0xA0, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xDE}, 16},
        // Both on one byte: bit 0 alone.
        {"reply_corrupted = [3]\nsearch_reply_corrupted = [1]", flips({{2, 0x01}}), found, 1},
    };
    Host clean(devices::DEFAULT_NETWORK);
    clean.detect();
    const Bytes expected = search_replies(clean, devices::Rom{});
    for (const auto &c : cases) {
        Host host(std::string(devices::DEFAULT_NETWORK) + "[adapter.serial]\n" + c.serial + "\n");
        host.detect();
        Bytes heard = search_replies(host, devices::Rom{});
        ASSERT_EQ(heard.size(), expected.size());
        for (size_t i = 0; i < heard.size(); i++)
            EXPECT_EQ(heard[i] ^ expected[i], c.flipped[i]) << c.serial << ", reply " << i;
        EXPECT_EQ(rom_found(Bytes(heard.begin() + 2, heard.end())), c.rom) << c.serial;
        EXPECT_NE(heard.back() & 0xC0, 0xC0) << c.serial;  // not r'63 = d63 = 1: the pass reads as complete
        EXPECT_EQ(host.chip().totals().corrupted, c.corrupted) << c.serial;
    }
}

// A bad line's spoils: about the share asked of the accelerator replies,
// each with bits of its own, many of them more than one, and no other reply.
TEST(Chip, RandomSearchReplyFaultsSpoilTheShareAskedWithBitsOfTheirOwn) {
    Host clean(devices::DEFAULT_NETWORK);
    clean.detect();
    const Bytes expected = search_replies(clean, devices::Rom{});
    Host host(std::string(devices::DEFAULT_NETWORK) +
              "[adapter.serial]\nsearch_reply_corrupted = 0.2\nsearch_reply_spoils = \"random\"\nseed = 3\n");
    host.detect();
    const int passes = 200;  // 3200 accelerator replies: 640 spoilt, give or take 23
    int spoilt = 0;
    std::set<int> patterns;
    for (int pass = 0; pass < passes; pass++) {
        Bytes heard = search_replies(host, devices::Rom{});
        ASSERT_EQ(heard.size(), expected.size());
        EXPECT_EQ(heard[0], expected[0]) << "the reset's reply";
        EXPECT_EQ(heard[1], expected[1]) << "the search command's echo";
        for (size_t i = 2; i < heard.size(); i++) {
            if (heard[i] == expected[i]) continue;
            spoilt++;
            patterns.insert(heard[i] ^ expected[i]);
        }
    }
    EXPECT_EQ(host.chip().totals().corrupted, spoilt);
    EXPECT_GT(spoilt, 540);
    EXPECT_LT(spoilt, 740);
    EXPECT_GT(patterns.size(), 200u) << "of the 255 a byte can be spoilt by";
}

TEST(Chip, PullUpsAndPulsesReplyWhenTheyEnd) {
    const struct {
        Bytes setup;      // parameters
        Bytes sent;
        Bytes heard;      // before TERMINATE_PULSE
        Bytes after_end;  // after it
    } cases[] = {
        {{0x3F}, {0xED}, {}, {0xEC}},      // 5 V until terminated
        {{0x3F}, {0x93}, {0x93}, {0xEC}},  // a single bit, then 5 V until terminated
        {{0x31}, {0xED}, {0xEC}, {}},      // 5 V for 16.4 ms
        {{0x29}, {0xFD}, {0xFC}, {}},      // 12 V for 512 us
    };
    for (const auto &c : cases) {
        Host host(devices::DEFAULT_NETWORK);
        host.detect();
        host.exchange(c.setup);
        host.exchange({0xC1, 0xE1, 0xCC, 0xE3});
        EXPECT_EQ(host.exchange(c.sent), c.heard);
        EXPECT_EQ(host.exchange({0xF1}), c.after_end);
    }
}

TEST(Chip, TheProgramPulseBurnsTheSelectedDeviceOnlyWithProgrammingVoltage) {
    const devices::Rom rom = {0xE0, 1, 2, 3, 4, 5, 6, 7};
    const char *memory = "[[adapter.device]]\nrom = \"E0 01 02 03 04 05 06 07\"\n";
    const struct {
        const char *adapter;
        uint8_t stored;
    } cases[] = {{"", 0x5A}, {"program_voltage = false", 0xFF}};
    for (const auto &c : cases) {
        Host host(network_with(c.adapter, memory));
        host.detect();
        host.exchange({0x29});
        // Write command, address 0002h, data; the CRC; the 12 V pulse; the byte stored.
        Bytes heard = host.exchange({0xC1, 0xE1, 0xCC, 0x0F, 0x02, 0x00, 0x5A, 0xFF, 0xE3, 0xFD, 0xE1, 0xFF});
        ASSERT_EQ(heard.size(), 9u);
        EXPECT_EQ(heard.at(7), 0xFC);
        EXPECT_EQ(host.chip().adapter().find_memory(rom)->content().at(2), c.stored);
        EXPECT_EQ(heard.at(8), c.stored);
    }
}

TEST(Chip, WhileAPullUpWaitsToBeTerminatedOtherBytesAreLost) {
    Host host(devices::DEFAULT_NETWORK);
    host.detect();
    host.exchange({0x3F});
    host.send({0xED});
    host.wait_us(50'000);
    EXPECT_EQ(host.exchange({0xC1, 0x0F}), Bytes{});
    EXPECT_EQ(host.chip().totals().lost, 2);
    host.send({0xF1});
    Bytes heard = host.heard();
    EXPECT_EQ(heard, Bytes{0xEC});
    EXPECT_EQ(host.exchange({0xC1}), Bytes{0xED});
    // The pull-up's 50 ms and more are 1-Wire time.
    EXPECT_GE(host.chip().totals().wire_us, 50'000);
}

TEST(Chip, SerialFaultsAlterTheRepliesOrSilenceTheChip) {
    const struct {
        const char *serial;
        Bytes heard;
    } cases[] = {
        {"reply_dropped = [2]", {0x16, 0x5A}},
        {"reply_corrupted = [1, 3]", {0x16 ^ 0x81, 0x44, 0x5A ^ 0x81}},
        {"reply_dropped = 1.0", {}},
        {"chip = false", {}},
    };
    for (const auto &c : cases) {
        Host host(network_with(std::string("[adapter.serial]\n") + c.serial));
        host.detect();
        EXPECT_EQ(host.exchange({0x17, 0x45, 0x5B}), c.heard) << c.serial;
    }
}

TEST(Chip, ASlowChipRepliesLaterAndAShortedLineReadsZero) {
    Host slow(network_with("[adapter.serial]\nreply_delay_us = 30000"));
    slow.detect();
    int64_t start = slow.now();
    EXPECT_EQ(slow.exchange({0x0F}), Bytes{0x00});
    EXPECT_EQ(slow.now() - start, 1042 + 30'000 + 1042);

    Host shorted(network_with("[adapter.serial]\nshorted = true", ONE_DEVICE));
    shorted.detect();
    EXPECT_EQ(shorted.exchange({0xC1, 0xE1, 0xFF, 0xF0, 0xE3, 0x91}), (Bytes{0xEC, 0x00, 0x00, 0x90}));
}

TEST(Chip, FaultsUnplugItAfterRepliesOrDetectionsAndTheAdapterMayBeAwayForOpenings) {
    // After 3 replies: the third is still sent, nothing more.
    Host by_replies(network_with("[adapter.serial]\nunplug_after_replies = 3"));
    by_replies.detect();
    EXPECT_EQ(by_replies.exchange({0x17, 0x45, 0x5B, 0x3F}), (Bytes{0x16, 0x44, 0x5A}));
    EXPECT_TRUE(by_replies.chip().unplugged_by(by_replies.now()));
    by_replies.chip().plug_in(by_replies.now());
    by_replies.detect();
    EXPECT_EQ(by_replies.exchange({0x17, 0x45, 0x5B, 0x3F}), (Bytes{0x16, 0x44, 0x5A, 0x3E}));

    // After one detection: at the next master reset.
    Host by_detections(network_with("[adapter.serial]\nunplug_after_detections = 1"));
    by_detections.detect();
    EXPECT_EQ(by_detections.exchange({0x0F}), Bytes{0x00});
    EXPECT_FALSE(by_detections.chip().unplugged_by(by_detections.now()));
    by_detections.detect();
    EXPECT_TRUE(by_detections.chip().unplugged_by(by_detections.now()));
    EXPECT_EQ(by_detections.exchange({0x0F}), Bytes{});

    // The adapter's own unplug_after: the chip is silent for those openings.
    Host away(network_with("unplug_after = 1\nunplug_for = 1"));
    const Bytes answers[] = {{0x00}, {}, {0x00}};
    for (const Bytes &answer : answers) {
        away.detect();
        EXPECT_EQ(away.exchange({0x0F}), answer);
        EXPECT_FALSE(away.chip().unplugged_by(away.now()));
    }
}

TEST(Chip, DevicesComeAndGoWithTheOpeningsOfTheAdapter) {
    // A device present from the second opening on.
    Host host(network_with("", "[[adapter.device]]\nrom = \"28 11 22 33 44 55 66 56\"\npresent_from = 2\n"));
    host.detect();
    EXPECT_EQ(host.exchange({0xC1}), Bytes{0xEF});
    host.detect();
    EXPECT_EQ(host.exchange({0xC1}), Bytes{0xED});
}

TEST(Chip, FiguresCountBytesAndTheIdealTimeOfASession) {
    Host host(devices::DEFAULT_NETWORK);
    host.detect();
    host.exchange({0xE1});
    // Sent one by one, each waiting for its reply: the ideal host would keep
    // the bus busy instead.
    for (int i = 0; i < 8; i++) host.exchange({0xFF});
    const emulator::Figures &session = host.chip().sessions().back();
    EXPECT_EQ(session.bytes_in, 11);
    EXPECT_EQ(session.bytes_out, 8);
    EXPECT_EQ(session.detections, 1);
    EXPECT_EQ(session.wire_us, 8 * 480);
    EXPECT_EQ(session.uart_us, 2083 + 10 * 1042 + 8 * 1042);
    EXPECT_LT(session.ideal_us, session.span_us);
    EXPECT_GE(session.ideal_us, 2083 + 10 * 1042);
}

}  // namespace
