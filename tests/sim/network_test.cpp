/*
 * Checks a simulated 1-Wire network through its session, search and bus calls. Each test writes a
 * network description as text, mostly with network_of, and hands it to a SimSession, then drives
 * the bus through the fixture's helpers or through sim.net with sim.handle. The search position
 * lives in sim.state and carries over from call to call, so the order of search calls within a
 * test matters. Expected search results come from reference_order, which sorts the ROM numbers
 * without using the network. Tests that depend on time move sim.clock by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rom/rom.h"
#include "tests/support/sim_fixture.h"

namespace {

std::string rom_text(const Rom &rom) {
    // Two digits and a separator for each of 8 bytes; the last byte has no space after it, so its
    // digits and the terminating NUL fill positions 21 to 23 exactly.
    char text[3 * 8] = {};
    // Each piece starts on the NUL of the one before and overwrites it, so only the last NUL
    // remains.
    for (int i = 0; i < 8; i++) snprintf(text + 3 * i, 4, "%02X%s", rom[i], i < 7 ? " " : "");
    return text;
}

// Describes one adapter on port 3 with the devices in the order given. alarms goes by index and
// may be shorter than roms: a device without an entry gets no alarm line. With no roms the adapter
// stands on an empty bus.
std::string network_of(const std::vector<Rom> &roms, const std::vector<bool> &alarms = {}) {
    std::string config = "[[adapter]]\nport = 3\n";
    for (size_t i = 0; i < roms.size(); i++) {
        config += "[[adapter.device]]\nrom = \"" + rom_text(roms[i]) + "\"\nkind = \"plain\"\n";
        if (i < alarms.size() && alarms[i]) config += "alarm = true\n";
    }
    return config;
}

// The order a search finds devices in: by ROM bits read from bit 0 of byte
// 0 onward, 0 before 1.
std::vector<Rom> reference_order(std::vector<Rom> roms) {
    auto key = [](const Rom &rom) {
        std::string bits;
        // Lowest bit first: 0x10 becomes "00001000" and 0x28 becomes "00010100", so family 10
        // sorts before family 28, and A2 ("01000101") after both.
        for (int i = 0; i < 64; i++) bits += static_cast<char>('0' + ((rom[i / 8] >> (i % 8)) & 1));
        return bits;
    };
    std::sort(roms.begin(), roms.end(), [&](const Rom &a, const Rom &b) { return key(a) < key(b); });
    return roms;
}

// A ROM number whose last byte is the CRC8 of the others, as a real device's.
Rom checked(Rom rom) {
    // Whatever the caller put in the last byte is overwritten, so the final 00, 29 or 70 in the
    // texts passed to checked has no effect.
    rom[7] = rom::crc8(rom.data(), 7);
    return rom;
}
Rom checked(const std::string &text) { return checked(rom_of(text)); }

// The fixed seed gives the same ROM numbers on every run, so a failure can be repeated.
std::vector<Rom> random_roms(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Rom> roms(count);
    for (Rom &rom : roms) {
        for (uint8_t &byte : rom) byte = static_cast<uint8_t>(random());
        // Family 00 counts as no device in a search and would end it early. The replacement has to
        // come before checked, since the CRC covers this byte.
        if (rom[0] == 0) rom[0] = 0x10;
        rom = checked(rom);
    }
    return roms;
}

TEST(SimSearch, FindsEveryDeviceInBitOrder) {
    // The hand-written pairs that differ in a single bit before the CRC are listed against search
    // order (0x80 before 0x00, 0x11 before 0x10, FF before FE), so a search that merely repeats
    // the description's order fails.
    const struct {
        const char *name;
        std::vector<Rom> roms;
    } cases[] = {
        {"empty bus", {}},
        {"one device", {rom_of("A2 01 02 03 04 05 06 82")}},
        {"two devices", {rom_of("A2 01 02 03 04 05 06 82"), rom_of("28 11 22 33 44 55 66 56")}},
        {"differ only in the last bit before the CRC", {checked("10 00 00 00 00 00 80 00"), checked("10 00 00 00 00 00 00 00")}},
        {"differ only in the first bit", {checked("11 22 33 44 55 66 77 00"), checked("10 22 33 44 55 66 77 00")}},
        {"all ones", {checked("FF FF FF FF FF FF FF 00"), checked("FE FF FF FF FF FF FF 00")}},
        {"forty random devices", random_roms(40, 7)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimSession sim(network_of(c.roms));
        EXPECT_EQ(sim.search_all(), reference_order(c.roms));
        EXPECT_EQ(sim.search_all(), reference_order(c.roms)) << "a new first search starts over";
    }
}

// A ROM number that does not check out is no device: the pass that meets it
// is repeated, then the search ends there, as after a pass that failed.
TEST(SimSearch, ARomNumberThatDoesNotCheckOutIsNeverFound) {
    // Both are of family 10, so the wrong number of family 28 sorts after them and the one of
    // family 00 before them. The search therefore ends after two finds in the first case and
    // before any in the second.
    const Rom first = checked("10 00 00 00 00 00 00 00");
    const Rom last = checked("10 FF FF FF FF FF FF 00");
    const struct {
        const char *name;
        Rom wrong;
        std::vector<Rom> found;  // beside first and last
    } cases[] = {
        {"a wrong CRC byte, last in search order", rom_of("28 11 22 33 44 55 66 00"), {first, last}},
        {"family 00, as a shorted line reads, first in search order", rom_of("00 00 00 00 00 00 00 00"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimSession alone(network_of({c.wrong}));
        EXPECT_EQ(alone.search_all(), std::vector<Rom>{});
        SimSession among(network_of({last, c.wrong, first}));
        EXPECT_EQ(among.search_all(), c.found);
    }
}

TEST(SimSearch, TheEndOfTheSearchAnswersZeroOnceThenStartsOver) {
    std::vector<Rom> roms = random_roms(3, 11);
    SimSession sim(network_of(roms));
    std::vector<Rom> order = reference_order(roms);
    // The third argument is 1 to begin a search and 0 to go on from the position in sim.state.
    // These are ASSERTs because the checks below need all three passes to have found a device.
    ASSERT_EQ(sim.net.search(sim.handle, sim.state.data(), 1, 1, 0xF0), 1);
    ASSERT_EQ(sim.net.search(sim.handle, sim.state.data(), 0, 1, 0xF0), 1);
    ASSERT_EQ(sim.net.search(sim.handle, sim.state.data(), 0, 1, 0xF0), 1);
    EXPECT_EQ(sim.current(), order[2]);
    EXPECT_EQ(sim.net.search(sim.handle, sim.state.data(), 0, 1, 0xF0), 0);
    EXPECT_EQ(sim.net.search(sim.handle, sim.state.data(), 0, 1, 0xF0), 1) << "after the end a next search restarts";
    EXPECT_EQ(sim.current(), order[0]);
}

TEST(SimSearch, AlarmSearchFindsOnlyAlarmingDevices) {
    std::vector<Rom> roms = random_roms(6, 3);
    // Devices 0, 3 and 5 alarm. The alarm search (0xEC) must find those three, and the ordinary
    // search (0xF0) all six in the same session.
    std::vector<bool> alarms = {true, false, false, true, false, true};
    SimSession sim(network_of(roms, alarms));
    std::vector<Rom> alarming;
    for (size_t i = 0; i < roms.size(); i++)
        if (alarms[i]) alarming.push_back(roms[i]);
    EXPECT_EQ(sim.search_all(0xEC), reference_order(alarming));
    EXPECT_EQ(sim.search_all(0xF0).size(), roms.size());
}

TEST(SimSearch, FamilySetupAndSkipSteerTheSearch) {
    std::vector<Rom> roms = {checked("10 01 00 00 00 00 00 00"), checked("28 01 00 00 00 00 00 29"),
                             checked("28 02 00 00 00 00 00 70"), checked("A2 01 00 00 00 00 00 00")};
    SimSession sim(network_of(roms));
    sim.net.family_search_setup(sim.handle, sim.state.data(), 0x28);
    // The 0 keeps the position that family_search_setup left in sim.state; a search begun afresh
    // would meet the family 10 device first.
    ASSERT_EQ(sim.net.search(sim.handle, sim.state.data(), 0, 1, 0xF0), 1);
    EXPECT_EQ(sim.current()[0], 0x28) << "the search starts at the family";
    sim.net.skip_family(sim.handle, sim.state.data());
    // In search order only the A2 device lies beyond family 28, so the result of 1 also shows that
    // skipping goes past both 28 devices without ending the search.
    ASSERT_EQ(sim.net.search(sim.handle, sim.state.data(), 0, 1, 0xF0), 1);
    EXPECT_NE(sim.current()[0], 0x28) << "the rest of the family is skipped";
}

TEST(SimBus, MatchRomReachesOnlyThePresentAddressedDevice) {
    Rom sensor = rom_of("A2 01 02 03 04 05 06 82");
    // Differs from the sensor in the last byte only, so a match on the first seven bytes would
    // wrongly select the sensor.
    Rom absent = rom_of("A2 01 02 03 04 05 06 83");
    // Written out because network_of makes every device plain, and a plain device only listens;
    // this test needs one that answers.
    SimSession sim("[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\n"
                   "[[adapter.device]]\nrom = \"28 11 22 33 44 55 66 56\"\n");
    const std::vector<uint8_t> read_scratchpad = {0xBE, 0xFF, 0xFF, 0xFF};
    // The same bytes as sent: 0xFF leaves the line free for a device to pull low, so a block that
    // comes back unchanged means that nobody answered.
    const std::vector<uint8_t> nobody = {0xBE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(sim.select(sensor), 1);
    EXPECT_NE(sim.exchange(read_scratchpad), nobody) << "the sensor answers";
    // The devices on the bus still give their presence pulse at the reset, which is all that this
    // result reflects.
    EXPECT_EQ(sim.select(absent), 1) << "the line cannot tell that nobody took the selection";
    EXPECT_EQ(sim.exchange(read_scratchpad), nobody) << "nobody answers";
    EXPECT_EQ(sim.net.touch_reset(sim.handle), 1);
    EXPECT_EQ(sim.net.touch_byte(sim.handle, 0x44), 0x44) << "a plain device only listens";

    SimSession empty(network_of({}));
    EXPECT_EQ(empty.net.touch_reset(empty.handle), 0);
    EXPECT_EQ(empty.select(sensor), 0) << "no presence pulse";
}

TEST(SimBus, StrongAccessFirstFindsTheDeviceByASearchPass) {
    Rom sensor = rom_of("A2 01 02 03 04 05 06 82");
    Rom plain = rom_of("28 11 22 33 44 55 66 56");
    SimSession sim("[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\nalarm = true\n"
                   "[[adapter.device]]\nrom = \"28 11 22 33 44 55 66 56\"\n");
    const struct {
        const char *name;
        Rom rom;
        bool alarm_only;
        int16_t selected;
    } cases[] = {
        {"present", plain, false, 1},
        {"present and alarming", sensor, true, 1},
        {"present, not alarming", plain, true, 0},
        {"absent", rom_of("A2 01 02 03 04 05 06 83"), false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The access calls take no ROM argument: they look for the device that is current in
        // sim.state, so it is set before each call.
        sim.make_current(c.rom);
        int16_t result = c.alarm_only ? sim.net.strong_alarm_access(sim.handle, sim.state.data())
                                      : sim.net.strong_access(sim.handle, sim.state.data());
        // An absent device gives 0 here, whereas a plain select of an absent ROM gives 1, because
        // the search pass needs the device itself to answer.
        EXPECT_EQ(result, c.selected);
    }
}

TEST(SimBus, BusTimeFollowsStandardSpeed) {
    SimSession sim(network_of({rom_of("28 11 22 33 44 55 66 56")}));
    int64_t before = sim.net.bus_time_us();
    std::vector<uint8_t> block(10, 0xFF);
    sim.exchange(block);
    // Ten bytes of eight slots each, 80 slots in all; an exchange adds no reset of its own.
    EXPECT_EQ(sim.net.bus_time_us() - before, 10 * 8 * sim::SLOT_US);
    before = sim.net.bus_time_us();
    sim.net.touch_reset(sim.handle);
    EXPECT_EQ(sim.net.bus_time_us() - before, sim::RESET_US);
    EXPECT_EQ(sim.clock.now_us(), 0) << "with bus_time off nothing sleeps";
}

TEST(SimAdapter, SessionsNeedTypeFiveAnAdapterAndAFreePort) {
    SimSession sim(network_of({}));
    EXPECT_GT(sim.handle, 0);
    // The high four bits of the handle's low byte hold 5.
    EXPECT_EQ(sim.handle & 0xF0, 0x50);
    EXPECT_EQ(sim.net.start_session(3, 5), 0) << "the port is held";
    // Port 4 is free, so the refusal can only come from the type.
    EXPECT_LE(sim.net.start_session(4, 2), 0) << "only type 5 opens";
    // A port without an adapter still gives a valid handle; the lack shows only at setup and in
    // the bus calls.
    int32_t no_adapter = sim.net.start_session(4, 5);
    ASSERT_GT(no_adapter, 0);
    EXPECT_NE(no_adapter, sim.handle);
    EXPECT_EQ(sim.net.setup(no_adapter), 0);
    EXPECT_EQ(sim.net.touch_reset(no_adapter), core::INVALID_HANDLE);
    sim.close();
    EXPECT_EQ(sim.net.touch_reset(sim.handle), core::INVALID_HANDLE) << "a closed session answers nothing";
    EXPECT_TRUE(sim.open()) << "the port is free again";
}

TEST(SimAdapter, UnpluggedForSomeOpeningsThenBack) {
    SimSession sim("[[adapter]]\nport = 3\nunplug_after = 2\nunplug_for = 3\n");  // opening 1 done
    std::string answers;
    sim.close();
    // Failed openings count too: opening 2 works, 3 to 5 fail, and 6 to 8 work again.
    for (int i = 2; i <= 8; i++) {
        answers += sim.open() ? 'y' : 'n';
        sim.close();
    }
    EXPECT_EQ(answers, "ynnnyyy");
}

// Away from 90m to 95m of the network's clock: nothing answers in the session
// open all along (a reset fails, a selection and an exchange too), which goes
// on once the adapter is back.
TEST(SimAdapter, AwayForAWhileOnItsClockThenBackInTheSameSession) {
    SimSession sim("[[adapter]]\nport = 3\naway_at = \"90m\"\naway_for = \"5m\"\n"
                   "[[adapter.device]]\nrom = \"28 11 22 33 44 55 66 56\"\n");
    const Rom device = rom_of("28 11 22 33 44 55 66 56");
    auto answers_at = [&](int64_t minutes, int64_t ms = 0) {
        // Moves the clock forward to an absolute time by adding the difference from now, so the
        // calls must be made in ascending order of time.
        sim.clock.advance_ms(minutes * 60'000 + ms - sim.clock.now_us() / 1000);
        int16_t count = 0;
        sim.exchange(std::vector<uint8_t>(4, 0xFF), &count);
        return std::to_string(sim.net.touch_reset(sim.handle)) + " " + std::to_string(sim.select(device)) + " " +
               std::to_string(count);
    };
    EXPECT_EQ(answers_at(89, 59'999), "1 1 4");
    // The absence includes its first moment and excludes its end: gone at 90 minutes exactly,
    // still gone at 94:59.999, back at 95.
    EXPECT_EQ(answers_at(90), "-1 0 0");
    int32_t held = sim.handle;
    EXPECT_EQ(answers_at(94, 59'999), "-1 0 0");
    EXPECT_EQ(answers_at(95), "1 1 4");
    EXPECT_EQ(sim.handle, held);
}

TEST(SimAdapter, WhileAwayNoSessionOpensAndAwayForGoodNoneEverDoes) {
    const struct {
        const char *away;
        std::string openings;  // at 29.999 s, 30 s, 1 minute, 1000 hours
    } cases[] = {
        {"away_at = \"30s\"\naway_for = \"30s\"\n", "ynyy"},
        {"away_at = \"30s\"\n", "ynnn"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.away);
        SimSession sim(std::string("[[adapter]]\nport = 3\n") + c.away);
        // The fixture's own session holds the port, which must be free before openings can be
        // tried.
        sim.close();
        std::string openings;
        // Absolute times in milliseconds; the last, 1000 hours, does not fit in 32 signed bits.
        for (int64_t ms : {29'999LL, 30'000LL, 60'000LL, 3'600'000'000LL}) {
            sim.clock.advance_ms(ms - sim.clock.now_us() / 1000);
            openings += sim.open() ? 'y' : 'n';
            sim.close();
        }
        EXPECT_EQ(openings, c.openings);
    }
}

TEST(SimAdapter, DevicesComeAndGoByPass) {
    SimSession sim(
        "[[adapter]]\nport = 3\n"
        "[[adapter.device]]\nrom = \"28 01 00 00 00 00 00 29\"\npresent_from = 2\n"
        "[[adapter.device]]\nrom = \"28 02 00 00 00 00 00 70\"\npresent_until = 2\n");
    std::vector<size_t> counts;
    for (int pass = 1; pass <= 3; pass++) {
        counts.push_back(sim.search_all().size());
        sim.close();
        sim.open();
    }
    // Both limits are inclusive: pass 1 has only the second device, pass 2 has both, and pass 3
    // has only the first.
    EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 1}));
}

TEST(SimAdapter, ProgramPulseNeedsProgrammingVoltage) {
    // Programming voltage is there unless the description turns it off.
    SimSession with("[[adapter]]\nport = 3\n");
    EXPECT_EQ(with.net.program_pulse(with.handle), 1);
    SimSession without("[[adapter]]\nport = 3\nprogram_voltage = false\n");
    EXPECT_EQ(without.net.program_pulse(without.handle), 0);
}

}  // namespace
