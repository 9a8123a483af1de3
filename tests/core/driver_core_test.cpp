// The driver core over a scripted line: what it asks of the line for each
// call, and what it answers when the line's adapter fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/driver_core.h"

namespace {

using core::DriverCore;
using core::Level;
using core::ResetResult;

// A line with one device of a fixed ROM number that answers search passes,
// logging what is asked of it. It can be made to fail every call.
struct Log {
    // Entries stand in call order with numbers in decimal, so touching byte 0x44 is logged as
    // "byte 68", or "byte 68 pullup" when the strong pull-up is to follow.
    std::vector<std::string> calls;
    // Turns the answers of resets, touches, search passes, levels, pulses and speed changes into
    // failures. Set-up ignores it and follows setup_answers instead.
    bool dead = false;
    bool setup_answers = true;
    ResetResult reset = ResetResult::Presence;
    // Raised by the line's constructor and lowered by its destructor, so it falls back to 0 only
    // when the core has destroyed the line it was given.
    int lines_open = 0;
    int openings = 0;  // ports asked to open
};

// Keeps only a reference to the log, so a test can still read what happened after the core has
// destroyed the line. Each operation is noted before its answer is chosen, which is why failed
// calls show up too.
class ScriptedLine : public core::Line {
public:
    explicit ScriptedLine(Log &log) : log_(log) { ++log_.lines_open; }
    ~ScriptedLine() override { --log_.lines_open; }
    // A copy would lower lines_open when destroyed without ever having raised it.
    ScriptedLine(const ScriptedLine &) = delete;
    ScriptedLine &operator=(const ScriptedLine &) = delete;

    // The comma operator notes the call first and then yields the answer; the one-line overrides
    // below work the same way.
    bool setup() override { return note("setup"), log_.setup_answers; }
    ResetResult reset() override {
        note("reset");
        return log_.dead ? ResetResult::Failed : log_.reset;
    }
    int touch_bit(int bit, bool pullup_after) override {
        note("bit " + std::to_string(bit) + (pullup_after ? " pullup" : ""));
        return log_.dead ? -1 : bit;
    }
    int touch_byte(uint8_t byte, bool pullup_after) override {
        note("byte " + std::to_string(byte) + (pullup_after ? " pullup" : ""));
        return log_.dead ? -1 : byte;
    }
    // The requested choices are ignored and the same ROM number comes back as a complete pass, so
    // a caller that wanted another device has to compare the numbers itself.
    bool search_pass(const rom::Rom &choices, core::SearchPass &pass) override {
        note("search pass");
        (void)choices;
        if (log_.dead) return false;
        pass.rom = {0x28, 1, 2, 3, 4, 5, 6, 0x9E};
        pass.complete = true;
        return true;
    }
    bool set_level(Level level) override { return note("level " + std::to_string(static_cast<int>(level))), !log_.dead; }
    bool program_pulse() override { return note("pulse"), !log_.dead; }
    bool set_speed(core::Speed speed) override {
        return note("speed " + std::to_string(static_cast<int>(speed))), !log_.dead;
    }

private:
    void note(const std::string &call) { log_.calls.push_back(call); }
    Log &log_;
};

class ScriptedPorts : public core::Ports {
public:
    explicit ScriptedPorts(Log &log) : log_(log) {}
    std::unique_ptr<core::Line> open(int port) override {
        // Counted before the port is judged, so a refused port counts as an opening too.
        ++log_.openings;
        if (port != 3) return nullptr;
        return std::make_unique<ScriptedLine>(log_);
    }
    int default_port() const override { return 7; }

private:
    Log &log_;
};

struct Core {
    Core() : core(std::make_unique<ScriptedPorts>(log)) {}
    // Clears the log after set-up, so that a test's expected calls begin with its own first call.
    int32_t open() {
        int32_t h = core.start_session(3, 5);
        EXPECT_EQ(core.setup(h), 1);
        log.calls.clear();
        return h;
    }
    // Must stay declared before the core: members are destroyed in reverse order, and a line still
    // open then lowers lines_open in this log from its destructor.
    Log log;
    DriverCore core;
    // The caller's search state, passed to search, rom, access and strong_access. The current ROM
    // number travels between those calls in this buffer.
    std::array<uint8_t, 5120> state{};
};

TEST(DriverCore, HandlesCarryTheSerialTypeAndOnlyOpenablePortsGetOne) {
    Core c;
    for (int type : {0, 1, 2, 6}) EXPECT_EQ(c.core.start_session(3, static_cast<int16_t>(type)), 0) << type;
    EXPECT_EQ(c.log.openings, 0) << "only the serial port type reaches the ports";
    int32_t h = c.core.start_session(3, 5);
    EXPECT_GT(h, 0);
    // Bits 4 to 7 of the handle hold the port type: 5 << 4 is 0x50.
    EXPECT_EQ(h & 0xF0, 0x50);
    EXPECT_EQ(c.core.start_session(4, 5), 0);
    // One opening for port 3 and one for port 4, which the ports refused.
    EXPECT_EQ(c.log.openings, 2);
    EXPECT_EQ(c.core.touch_reset(h), core::INVALID_HANDLE) << "not set up yet";
    // A failed set-up must leave the session in place, since the same handle is set up
    // successfully right after it.
    c.log.setup_answers = false;
    EXPECT_EQ(c.core.setup(h), 0);
    c.log.setup_answers = true;
    EXPECT_EQ(c.core.setup(h), 1);
    EXPECT_EQ(c.core.setup(h), 1) << "a second set-up of a live session answers at once";
    int16_t port = 0, type = 0;
    c.core.read_default_port(&port, &type);
    EXPECT_EQ(port, 7);
    EXPECT_EQ(type, 5);
}

TEST(DriverCore, ResetAnswersByWhatTheLineFound) {
    const struct {
        ResetResult found;
        int16_t answer;
    } cases[] = {{ResetResult::NoPresence, 0}, {ResetResult::Presence, 1}, {ResetResult::AlarmingPresence, 2},
                 {ResetResult::Shorted, 3}};
    for (const auto &c : cases) {
        Core core;
        int32_t h = core.open();
        core.log.reset = c.found;
        EXPECT_EQ(core.core.touch_reset(h), c.answer);
    }
}

TEST(DriverCore, AccessIsResetMatchRomAndTheRomNumber) {
    Core c;
    int32_t h = c.open();
    int16_t words[8] = {0x28, 1, 2, 3, 4, 5, 6, 0x9E};
    // A non-zero first word makes this call store the eight words in the state. With a zero first
    // word, as in the last test, it reads the number out instead.
    c.core.rom(h, c.state.data(), words);
    EXPECT_EQ(c.core.access(h, c.state.data()), 1);
    // 85 is 0x55, the Match ROM command; 40 and 158 are 0x28 and 0x9E, the first and last bytes of
    // the ROM number.
    EXPECT_EQ(c.log.calls, (std::vector<std::string>{"reset", "byte 85", "byte 40", "byte 1", "byte 2", "byte 3",
                                                     "byte 4", "byte 5", "byte 6", "byte 158"}));
    c.log.calls.clear();
    EXPECT_EQ(c.core.strong_access(h, c.state.data()), 1);
    EXPECT_EQ(c.log.calls.at(0), "reset");
    // 240 is 0xF0, the Search ROM command. Strong access has the device prove its presence through
    // a search pass, where plain access only addresses it.
    EXPECT_EQ(c.log.calls.at(1), "byte 240");
    EXPECT_EQ(c.log.calls.at(2), "search pass");
    words[7] = 8;  // a device the search pass does not find
    c.core.rom(h, c.state.data(), words);
    // The scripted pass still succeeds with its own ROM number ending in 0x9E, so the 0 comes from
    // comparing that with the wanted one ending in 8.
    EXPECT_EQ(c.core.strong_access(h, c.state.data()), 0);
    c.log.reset = ResetResult::NoPresence;
    EXPECT_EQ(c.core.access(h, c.state.data()), 0) << "no presence pulse";
}

TEST(DriverCore, AStrongPullUpPrimedForTheNextBitOrByteGoesWithIt) {
    Core c;
    int32_t h = c.open();
    // The arguments after the handle are the operation (0 sets, 1 reads), the level (1 is the
    // strong pull-up) and when it applies: 0 at once, 1 after the next bit, 2 after the next byte.
    EXPECT_EQ(c.core.one_wire_level(h, 0, 1, 2), 1);
    EXPECT_EQ(c.core.touch_bit(h, 1), 1) << "a byte prime leaves bits alone";
    EXPECT_EQ(c.core.touch_byte(h, 0x44), 0x44);
    EXPECT_EQ(c.core.one_wire_level(h, 1, 0, 0), 1) << "the pull-up is on after the byte";
    EXPECT_EQ(c.core.one_wire_level(h, 0, 0, 0), 0);
    EXPECT_EQ(c.core.one_wire_level(h, 0, 1, 1), 1);
    c.core.touch_bit(h, 1);
    // Priming and reading the level leave no entry, as neither reaches the line; only the
    // immediate return to level 0 does.
    EXPECT_EQ(c.log.calls, (std::vector<std::string>{"bit 1", "byte 68 pullup", "level 0", "bit 1 pullup"}));
}

// A line that fails a call is asked again by the next one: the serial line
// brings its adapter back in step within the session (a reply lost, an
// adapter plugged in again), so no failure ends the session's use.
TEST(DriverCore, EachCallOnAFailingLineAnswersItsFailureAndTheNextCallAsksTheLineAgain) {
    Core c;
    int32_t h = c.open();
    c.log.dead = true;
    std::vector<uint8_t> block(11, 0xFF);
    // The calls run here, in the order written, because a braced list is evaluated left to right.
    // The loop below only compares stored answers, and the log's first entry is therefore the
    // touched byte.
    const struct {
        const char *call;
        int16_t answer;
        int16_t failure;
    } cases[] = {
        {"TMTouchByte", c.core.touch_byte(h, 0x44), -1},
        {"TMTouchReset", c.core.touch_reset(h), core::INVALID_HANDLE},
        {"TMTouchBit", c.core.touch_bit(h, 1), -1},
        {"TMSearch", c.core.search(h, c.state.data(), 1, 1, 0xF0), 0},
        {"TMAccess", c.core.access(h, c.state.data()), 0},
        {"TMBlockStream", c.core.block_stream(h, block.data(), 11), 0},
        {"TMProgramPulse", c.core.program_pulse(h), 0},
    };
    for (const auto &call : cases) EXPECT_EQ(call.answer, call.failure) << call.call;
    EXPECT_EQ(c.log.calls.front(), "byte 68");
    EXPECT_EQ(std::count(c.log.calls.begin(), c.log.calls.end(), "reset"), 1 + 3 + 1)
        << "the reset, every search attempt and the access each reach the line";
    c.log.dead = false;
    c.log.calls.clear();
    EXPECT_EQ(c.core.touch_reset(h), 1) << "the session goes on once the adapter answers";
    EXPECT_EQ(c.core.close(h), 1);
    // Checked before end_session, so it is the close alone that must release the line.
    EXPECT_EQ(c.log.lines_open, 0) << "closing releases the port whatever happened";
    EXPECT_EQ(c.core.end_session(h), 1);
    EXPECT_GT(c.open(), 0) << "the next session starts afresh";
}

TEST(DriverCore, SearchFindsNothingWithoutPresenceAndRestartsAfterwards) {
    Core c;
    int32_t h = c.open();
    // A shorted line counts as nothing found, just like a missing presence pulse.
    c.log.reset = ResetResult::Shorted;
    EXPECT_EQ(c.core.search(h, c.state.data(), 1, 1, 0xF0), 0);
    c.log.reset = ResetResult::Presence;
    // The third argument is 0, which continues the search instead of restarting it. The device is
    // found all the same, so the failed search before must have left the state at its beginning.
    EXPECT_EQ(c.core.search(h, c.state.data(), 0, 1, 0xF0), 1);
    int16_t words[8] = {0};
    c.core.rom(h, c.state.data(), words);
    EXPECT_EQ(words[0], 0x28);
    EXPECT_EQ(c.core.search(h, c.state.data(), 0, 1, 0xF0), 0) << "the only device was the last";
}

}  // namespace
