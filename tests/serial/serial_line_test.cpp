// The serial line against a scripted port: what goes over the line for
// detection, the host rate, pacing, blocks, search passes, levels and
// pulses, and how a call that meets a silent, hung-up or garbled adapter
// fails alone while the next call brings the line back in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/driver_core.h"
#include "serial/chip_protocol.h"
#include "serial/serial_line.h"
#include "serial/serial_ports.h"
#include "tests/serial/scripted_port.h"

namespace {

namespace chip = serial::chip;

using namespace scripted;
using core::Level;
using core::ResetResult;
using serial::SerialLine;

// A line over a scripted port; the record outlives it.
struct ScriptedLine {
    Record record;
    std::unique_ptr<SerialLine> line;
    ScriptedLine(const std::vector<Step> &script, int rate = 115200)
        : line(std::make_unique<SerialLine>(std::make_unique<ScriptedPort>(script, record), rate)) {}
    // What was written and read after the mark.
    std::string since(size_t mark) const { return record.transcript.substr(mark); }
    size_t mark() const { return record.transcript.size(); }
    void close() { line.reset(); }
};

std::vector<Step> without_replies(std::vector<Step> steps) {
    for (Step &step : steps) step.reply = NO_REPLY;
    return steps;
}

std::vector<Step> replacing(std::vector<Step> steps, uint8_t out, int reply) {
    for (Step &step : steps)
        if (step.out == out) step.reply = reply;
    return steps;
}

TEST(SerialLineSetup, TheWholeSequenceAsItGoesOverTheLine) {
    ScriptedLine run(setup());
    EXPECT_TRUE(run.line->setup());
    EXPECT_EQ(run.line->rate(), 115200);
    run.close();
    EXPECT_EQ(run.record.mismatch, "");
    EXPECT_EQ(run.record.transcript,
              "sleep 50 ms | " + master_reset_transcript() +
                  // at 9600 bit/s the configuration and the reset go in one write
                  " | > 17 45 5B 3F 29 0F C1 | < 16 44 5A 3E 28 00 CD"
                  // the round trip, measured
                  " | > 0F | < 00 | > 0F | < 00 | > 0F | < 00"
                  " | > 77 | drain | sleep 2 ms | rate 115200 | > 0F | < 06 | close");
}

// Each attempt is a master reset and the configuration; three at most, and
// one that meets silence ends the detection.
TEST(SerialLineSetup, DetectionAndRateSwitchOutcomes) {
    const std::vector<Step> answered = master_reset() + configuration() + probes();
    const std::vector<Step> silent = master_reset() + without_replies(configuration());
    const uint8_t write1_low = chip::write_parameter(chip::Parameter::Write1Low, chip::WRITE1_LOW_10_US);
    const uint8_t sample_offset = chip::write_parameter(chip::Parameter::SampleOffset, chip::SAMPLE_OFFSET_8_US);
    const uint8_t rate_query = chip::read_parameter(chip::Parameter::Rate);
    // The echo with the write's bit 0 still set.
    const std::vector<Step> wrong_echo = master_reset() + replacing(configuration(), write1_low, write1_low);
    auto answered_late = [](std::initializer_list<int64_t> late_us) {
        return master_reset() + configuration() + probes_late(late_us);
    };
    struct Case {
        const char *name;
        std::vector<Step> script;
        int wanted_rate;
        bool detected;
        int rate;  // in use afterwards
    } cases[] = {
        {"answers as documented", setup(), 115200, true, 115200},
        {"the rate chosen for a quick link, measured there too", setup() + fast_probes(), 0, true, 115200},
        {"silent while measured at the fast rate: back to 9600",
         setup() + std::vector<Step>{{rate_query, NO_REPLY}} + master_reset() + configuration(), 0, true, 9600},
        {"the echo of the rate command, heard as garbage, skipped",
         answered + std::vector<Step>{rate_write(115200, 0x2C), rate_read(115200)}, 115200, true, 115200},
        {"another rate chosen", answered + std::vector<Step>{rate_write(57600), rate_read(57600)}, 57600, true, 57600},
        {"9600 chosen: no switch", answered, 9600, true, 9600},
        {"silent", silent, 115200, false, 9600},
        {"a reply lost, then found", master_reset() + replacing(configuration(), sample_offset, NO_REPLY) + setup(), 115200,
         true, 115200},
        {"a wrong echo once, then found", wrong_echo + setup(), 115200, true, 115200},
        {"a wrong echo every time", wrong_echo + wrong_echo + wrong_echo, 115200, false, 9600},
        {"rate not read back as 9600",
         master_reset() + replacing(configuration(), rate_query, rate_read(115200).reply) + silent, 115200, false,
         9600},
        {"reset reply of another form", master_reset() + configuration(NO_RESET_REPLY) + silent, 115200, false,
         9600},
        {"a stray reply before the configuration is discarded",
         std::vector<Step>{{chip::MASTER_RESET_BYTE}, reset_step()} + configuration() + probes() + rate_switch(),
         115200, true, 115200},
        // The rate left to the driver, on links of three kinds.
        {"a quick link, one rate read held up by a busy host: measured at the fast rate too",
         answered_late({100, 6000, 100}) + rate_switch() + fast_probes(), 0, true, 115200},
        {"behind a 4 ms latency timer: 9600, nothing measured at the fast rate",
         answered_late({3000, 4500, 6000}), 0, true, 9600},
        {"behind a 2 ms one: measured at the fast rate, where a call costs more",
         answered_late({1500, 2500, 4000}) + rate_switch() + fast_probes_late({1500, 2000, 2600}) +
             std::vector<Step>{rate_write(9600), rate_read(9600)},
         0, true, 9600},
        {"behind a 3 ms one, a rate read at 9600 held up by a busy host: still 9600",
         answered_late({900, 9000, 900}) + rate_switch() + fast_probes_late({2900, 2900, 2900}) +
             std::vector<Step>{rate_write(9600), rate_read(9600)},
         0, true, 9600},
        {"new rate not confirmed: back to 9600",
         answered + std::vector<Step>{rate_write(115200), rate_read(9600)} + master_reset() + configuration(), 115200,
         true, 9600},
        {"silent at the new rate: back to 9600",
         answered + std::vector<Step>{rate_write(115200), {rate_query}} + master_reset() + configuration(), 115200,
         true, 9600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine run(c.script, c.wanted_rate);
        EXPECT_EQ(run.line->setup(), c.detected);
        EXPECT_EQ(run.line->rate(), c.rate);
        EXPECT_EQ(run.line->in_step(), c.detected);
        run.close();
        EXPECT_EQ(run.record.mismatch, "");
        EXPECT_EQ(run.record.unsent_steps, 0u) << run.record.transcript;
    }
}

TEST(SerialLineSetup, ASilentChipCostsOneReplyDeadline) {
    ScriptedLine run(master_reset() + without_replies(configuration()));
    EXPECT_FALSE(run.line->setup());
    EXPECT_GE(run.record.now_us, serial::REPLY_MARGIN_US);
    EXPECT_LT(run.record.now_us, 2 * serial::REPLY_MARGIN_US);
}

// A later session finds the line in step: a master reset without a break or
// a wait for stray replies, the configuration and the rate, nothing measured.
TEST(SerialLineSetup, ALaterSessionOnALineInStepNeedsNoDetection) {
    ScriptedLine run(setup() + resumption());
    ASSERT_TRUE(run.line->setup());
    size_t mark = run.mark();
    EXPECT_TRUE(run.line->setup());
    EXPECT_EQ(run.since(mark),
              " | flush | rate 4800 | > 00 | drain | sleep 5 ms | rate 9600 | > C1 | drain"
              " | > 17 45 5B 3F 29 0F C1 | < 16 44 5A 3E 28 00 CD"
              " | > 77 | drain | sleep 2 ms | rate 115200 | > 0F | < 06");
    run.close();
    EXPECT_EQ(run.record.mismatch, "");
}

// A set-up line at 115200 bit/s with the rest of the script after it.
struct ReadyLine : ScriptedLine {
    size_t start;
    explicit ReadyLine(const std::vector<Step> &rest, int reset_reply = PRESENCE)
        : ScriptedLine(setup(reset_reply) + rest) {
        EXPECT_TRUE(line->setup());
        start = mark();
    }
    std::string exchanged() const { return since(start); }
};

TEST(SerialLine, ABlockKeepsAtMostTwoBytesInTheChipAndDoublesTheModeSwitch) {
    ReadyLine run({{TO_DATA}, data_step(0x55), {TO_COMMAND}, data_step(TO_COMMAND), data_step(0xFF, 0x12),
                   data_step(0xFF, 0x34)});
    uint8_t block[] = {0x55, 0xE3, 0xFF, 0xFF};
    EXPECT_EQ(run.line->touch_block(block, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0x55, 0xE3, 0x12, 0x34}));
    // Mode bytes take no place in the chip: two answered bytes at a time.
    EXPECT_EQ(run.exchanged(), " | > E1 55 E3 E3 | < 55 | > FF | < E3 | > FF | < 12 34");
    EXPECT_EQ(run.record.mismatch, "");
}

// A host character at 9600 bit/s lasts over twice a standard-speed data
// byte's bus time: the chip is done with each before the next arrives.
// A host character at 9600 bit/s outlasts a standard-speed data byte's and
// an accelerator byte's bus time, and the chip's buffer takes a reset's
// longer work: a whole call goes in one write with one wait for its replies.
TEST(SerialLine, At9600ACallGoesInOneWrite) {
    Record record;
    std::vector<Step> script = master_reset() + configuration() + probes() +
                               std::vector<Step>{{TO_DATA}, data_step(0x55), {TO_COMMAND}, data_step(TO_COMMAND),
                                                 data_step(0xFF, 0x12), data_step(0xFF, 0x34), {TO_COMMAND},
                                                 reset_step(), {TO_DATA}, data_step(0x55)};
    for (int k = 0; k < 8; k++) script.push_back(data_step(0x00));
    script = script + std::vector<Step>{{TO_COMMAND}, reset_step(), {TO_DATA}, data_step(rom::ROM_SEARCH),
                                        {TO_COMMAND}, accelerator(true), {TO_DATA}};
    for (int k = 0; k < 16; k++) script.push_back(data_step(0x00));
    script = script + std::vector<Step>{{TO_COMMAND}, accelerator(false)};
    SerialLine line(std::make_unique<ScriptedPort>(script, record), 9600);
    ASSERT_TRUE(line.setup());
    size_t start = record.transcript.size();
    uint8_t block[] = {0x55, 0xE3, 0xFF, 0xFF};
    EXPECT_EQ(line.touch_block(block, 4), 4);
    EXPECT_EQ(record.transcript.substr(start), " | > E1 55 E3 E3 FF FF | < 55 E3 12 34");
    start = record.transcript.size();
    EXPECT_EQ(line.reset(), ResetResult::Presence);
    const uint8_t match[9] = {0x55, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(line.send_unaltered(match, 9));
    EXPECT_EQ(record.transcript.substr(start), " | > E3 C1 | < CD | > E1 55 00 00 00 00 00 00 00 00 | < 55 00 00 00 00 00 00 00 00");
    EXPECT_EQ(line.reset(), ResetResult::Presence);
    EXPECT_EQ(line.touch_byte(0xF0, false), 0xF0);
    start = record.transcript.size();
    core::SearchPass pass;
    EXPECT_TRUE(line.search_pass({}, pass));
    const std::string one_write = " | > E3 B1 E1 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 E3 A1 | <";
    EXPECT_EQ(record.transcript.substr(start, one_write.size()), one_write);
    EXPECT_EQ(record.mismatch, "");
}

// At 9600 bit/s a selection goes as one write, the reset and the match ROM
// with its ROM number, and is checked from the one reply as each part alone.
TEST(SerialLine, ASelectionAt9600GoesInOneWriteAndIsCheckedFromItsReply) {
    const uint8_t match[9] = {0x55, 0x28, 0x01, 0, 0, 0, 0, 0, 0x56};
    struct Case {
        const char *name;
        int reset_reply;
        int altered_at;   // the reply byte (of the match) read otherwise, -1: none
        int altered_to;
        bool selected;
        bool in_step;
    } cases[] = {
        {"presence, every byte carried", PRESENCE, -1, 0, true, true},
        {"an alarming presence", ALARMING, -1, 0, true, true},
        {"no presence", NOTHING, -1, 0, false, true},
        {"a bit written 1 read 0: a device pulled it low", PRESENCE, 2, 0x00, false, true},
        {"a bit written 0 read 1: the chip is out of step", PRESENCE, 3, 0x80, false, false},
        {"a reply that is no reset reply", NO_RESET_REPLY, -1, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script = master_reset() + configuration() + probes();
        script.push_back(reset_step(c.reset_reply));
        script.push_back({TO_DATA});
        for (int i = 0; i < 9; i++) script.push_back({match[i], i == c.altered_at ? c.altered_to : match[i]});
        ScriptedLine run(script, 9600);
        ASSERT_TRUE(run.line->setup());
        size_t mark = run.mark();
        EXPECT_EQ(run.line->select(match, 9), c.selected);
        EXPECT_EQ(run.line->in_step(), c.in_step);
        const std::string exchanged = run.since(mark);
        const std::string one_write = " | > C1 E1 55 28 01 00 00 00 00 00 56 | <";
        EXPECT_EQ(exchanged.substr(0, one_write.size()), one_write);
        EXPECT_EQ(std::count(exchanged.begin(), exchanged.end(), '>'), 1) << exchanged;
        run.close();
        EXPECT_EQ(run.record.mismatch, "");
        EXPECT_EQ(run.record.unsent_steps, 0u);
    }
}

TEST(SerialLine, ModeSwitchesAreSentOnlyWhenTheNextByteNeedsTheOtherMode) {
    ReadyLine run({reset_step(), {TO_DATA}, data_step(0xCC), data_step(0x44), data_step(0x01), {TO_COMMAND},
                   reset_step(NOTHING)});
    EXPECT_EQ(run.line->reset(), ResetResult::Presence);
    EXPECT_EQ(run.line->touch_byte(0xCC, false), 0xCC);
    uint8_t block[] = {0x44, 0x01};
    EXPECT_EQ(run.line->touch_block(block, 2), 2);
    EXPECT_EQ(run.line->reset(), ResetResult::NoPresence);
    run.close();
    EXPECT_EQ(run.record.mismatch, "");
    EXPECT_EQ(run.record.unsent_steps, 0u);
}

// A chip in time behind a link: after the scripted set-up, each byte reaches
// the chip a UART character after the one before it, no earlier than it was
// written; a data byte takes its bus time (work_us), one at work and one
// waiting, and a byte that arrives while two are unfinished is lost; each
// reply is handed over at the link's next tick (every tick_us, or at once).
class TimedChipPort : public serial::Port {
public:
    TimedChipPort(const std::vector<Step> &setup_script, Record &record, serial::Micros tick_us, int work_us)
        : setup_(setup_script, record), record_(record), tick_us_(tick_us), work_us_(work_us) {}
    bool timed = false;  // past the set-up
    int lost = 0;

    outcome::Done set_rate(int rate) override { return setup_.set_rate(rate); }
    outcome::Done write(const uint8_t *bytes, size_t count) override {
        if (!timed) return setup_.write(bytes, count);
        const serial::Micros character = 87;
        for (size_t i = 0; i < count; i++) {
            arrival_ = std::max(arrival_, record_.now_us) + character;
            if (bytes[i] == chip::MODE_DATA || bytes[i] == chip::MODE_COMMAND) continue;
            if (ends_[0] > arrival_) {
                lost++;
                continue;
            }
            serial::Micros end = std::max(arrival_, ends_[1]) + work_us_;
            ends_ = {ends_[1], end};
            serial::Micros ready = end + character;
            if (tick_us_ > 0) ready = (ready + tick_us_ - 1) / tick_us_ * tick_us_;
            replies_.push_back({ready, bytes[i]});
        }
        return {};
    }
    serial::ReadResult read(uint8_t *bytes, size_t count, serial::Micros deadline) override {
        if (!timed) return setup_.read(bytes, count, deadline);
        serial::ReadResult result{serial::ReadStatus::Complete, 0, {}};
        while (result.count < count) {
            if (replies_.empty() || replies_.front().first > deadline) {
                record_.now_us = std::max(record_.now_us, deadline);
                result.status = serial::ReadStatus::Timeout;
                result.whole = outcome::failure("Connection timed out");
                return result;
            }
            record_.now_us = std::max(record_.now_us, replies_.front().first);
            bytes[result.count++] = replies_.front().second;
            replies_.pop_front();
        }
        return result;
    }
    outcome::Done drain() override { return timed ? outcome::Done() : setup_.drain(); }
    outcome::Done flush_input() override { return timed ? outcome::Done() : setup_.flush_input(); }
    outcome::Done send_break(serial::Micros duration) override { return setup_.send_break(duration); }
    serial::Micros now() const override { return record_.now_us; }
    void sleep(serial::Micros duration) override { record_.now_us += duration; }

private:
    ScriptedPort setup_;
    Record &record_;
    serial::Micros tick_us_;
    int work_us_;
    serial::Micros arrival_ = 0;
    std::array<serial::Micros, 2> ends_ = {0, 0};
    std::deque<std::pair<serial::Micros, uint8_t>> replies_;
};

// At 115200 bit/s a byte takes the chip longer than its UART character: a
// block keeps within the chip's buffer, so that no byte is lost whatever the
// link holds replies back for, also with a chip slower than its document says.
TEST(SerialLine, At115200ABlockLosesNoByteInTheChipWhateverTheLinkHoldsBack) {
    struct Case {
        const char *name;
        serial::Micros tick_us;
        int work_us;
    } cases[] = {
        {"replies at once", 0, chip::DATA_BYTE_WORK_US},
        {"a 1 ms latency timer", 1'000, chip::DATA_BYTE_WORK_US},
        {"a 16 ms latency timer", 16'000, chip::DATA_BYTE_WORK_US},
        {"a chip a twentieth slow, 1 ms", 1'000, chip::DATA_BYTE_WORK_US * 21 / 20},
        {"a chip half as fast again, at once", 0, chip::DATA_BYTE_WORK_US * 3 / 2},
    };
    constexpr int BYTES = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        auto owned = std::make_unique<TimedChipPort>(setup(), record, c.tick_us, c.work_us);
        TimedChipPort &port = *owned;
        SerialLine line(std::move(owned), 115200);
        ASSERT_TRUE(line.setup());
        port.timed = true;
        std::vector<uint8_t> block(BYTES, 0x55);
        ASSERT_EQ(line.touch_block(block.data(), BYTES), BYTES);
        EXPECT_EQ(port.lost, 0);
        EXPECT_EQ(block, std::vector<uint8_t>(BYTES, 0x55));
        EXPECT_TRUE(line.in_step());
    }
}

// Ports whose every opening plays the script.
// A port whose line, once opened, is kept for its next session, as the
// serial ports keep one in step.
struct OnePort : core::Ports {
    std::vector<Step> script;
    Record &record;
    std::unique_ptr<core::Line> kept;
    OnePort(std::vector<Step> s, Record &r) : script(std::move(s)), record(r) {}
    std::unique_ptr<core::Line> open(int) override {
        if (kept) return std::move(kept);
        return std::make_unique<SerialLine>(std::make_unique<ScriptedPort>(script, record), 115200);
    }
    void release(int, std::unique_ptr<core::Line> line) override { kept = std::move(line); }
    int default_port() const override { return 1; }
};

// A reset that meets silence fails; the session goes on, and its next call
// first brings the line back in step with a whole detection.
TEST(SerialLine, AFaultCostsTheCallItHitsNotTheSession) {
    Record record;
    core::DriverCore core(
        std::make_unique<OnePort>(setup() + std::vector<Step>{{RESET}} + setup() + std::vector<Step>{reset_step()}, record));
    int32_t handle = core.start_session(3, 5);
    ASSERT_EQ(core.setup(handle), 1);
    EXPECT_EQ(core.touch_reset(handle), core::INVALID_HANDLE);
    size_t after = record.transcript.size();
    EXPECT_EQ(core.touch_reset(handle), 1);
    EXPECT_EQ(record.transcript.substr(after, master_reset_transcript().size() + 3), " | " + master_reset_transcript());
    EXPECT_EQ(record.mismatch, "");
    EXPECT_EQ(record.unsent_steps, 0u);
    EXPECT_EQ(core.close(handle), 1);
    EXPECT_EQ(core.end_session(handle), 1);
}

// A device that hung up is opened again at the next call, at most once a
// second, and the chip on it detected anew.
TEST(SerialLine, AHungUpDeviceIsOpenedAgainAtMostOnceASecond) {
    Record first, second;
    serial::Micros clock = 0;
    std::vector<bool> opens = {false, true};  // absent at the first try, back at the second
    size_t tries = 0;
    auto reopen = [&]() -> std::unique_ptr<serial::Port> {
        bool back = opens.at(tries++);
        if (!back) return nullptr;
        return std::make_unique<ScriptedPort>(setup() + std::vector<Step>{reset_step()}, second);
    };
    SerialLine line(std::make_unique<ScriptedPort>(setup() + std::vector<Step>{reset_step(HANG_UP)}, first), 115200,
                    reopen, [&] { return clock; });
    ASSERT_TRUE(line.setup());
    EXPECT_EQ(line.reset(), ResetResult::Failed);
    EXPECT_EQ(line.reset(), ResetResult::Failed) << "the device is away";
    EXPECT_EQ(tries, 1u);
    clock += serial::REOPEN_EVERY_US / 2;
    EXPECT_EQ(line.reset(), ResetResult::Failed) << "too soon to try again";
    EXPECT_EQ(tries, 1u);
    clock += serial::REOPEN_EVERY_US / 2;
    EXPECT_EQ(line.reset(), ResetResult::Presence) << "back, and detected";
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(first.mismatch + second.mismatch, "");
    EXPECT_EQ(second.unsent_steps, 0u);
}

// The accelerator's reply for a pass that finds rom, with a discrepancy at
// the given positions (the direction taken there is the ROM's bit).
chip::AcceleratorBlock reply_finding(const rom::Rom &rom, std::vector<int> discrepancies) {
    chip::AcceleratorBlock reply{};
    for (int position = 0; position < 64; position++) {
        int shift = 2 * (position % 4);
        int discrepancy = std::count(discrepancies.begin(), discrepancies.end(), position) > 0 ? 1 : 0;
        reply[position / 4] = static_cast<uint8_t>(reply[position / 4] | rom::rom_bit(rom, position) << (shift + 1) |
                                                   discrepancy << shift);
    }
    return reply;
}

// One search step as it goes over the line: the reset, the search command,
// and the accelerator bytes that carry path, with reply.
std::vector<Step> search_step(const chip::AcceleratorBlock &path, const chip::AcceleratorBlock &reply) {
    std::vector<Step> steps = {reset_step(), {TO_DATA}, data_step(rom::ROM_SEARCH), {TO_COMMAND}, accelerator(true),
                               {TO_DATA}};
    for (size_t k = 0; k < path.size(); k++) steps.push_back({path[k], reply[k]});
    return steps + std::vector<Step>{{TO_COMMAND}, accelerator(false)};
}

// The pass that confirms a ROM number: from the top, its way taken wherever
// devices disagree, with reply.
std::vector<Step> confirmation(const rom::Rom &rom, const chip::AcceleratorBlock &reply) {
    return search_step(chip::encode_choices(rom), reply);
}

// A session of the core over the port: its ROM numbers listed, in order.
std::vector<int16_t> families_listed(core::DriverCore &core) {
    std::vector<int16_t> families;
    int32_t handle = core.start_session(1, 5);
    if (core.setup(handle) != 1) return families;
    uint8_t area[64] = {};
    for (int16_t first = 1; core.search(handle, area, first, 1, rom::ROM_SEARCH) == 1; first = 0) {
        int16_t rom[8] = {};
        core.rom(handle, area, rom);
        families.push_back(rom[0]);
    }
    core.end_session(handle);
    return families;
}

// The document's worked example: ROM bits 0-3 are 1,0,1,1 on device A and
// 1,1,0,1 on device B, their later bits 0 but for the CRC byte.
const rom::Rom DEVICE_A = {0x0D, 0, 0, 0, 0, 0, 0, 0x38};
const rom::Rom DEVICE_B = {0x0B, 0, 0, 0, 0, 0, 0, 0xB6};

TEST(SerialLine, TheDocumentsSearchRepliesAndPaths) {
    EXPECT_EQ(reply_finding(DEVICE_A, {1})[0], 0xA6) << "the document's reply";
    EXPECT_EQ(reply_finding(DEVICE_B, {1})[0], 0x8E);
}

// On a clean line every search step finds a device: 24 bytes out and 18
// back per device found, from the first session on.
TEST(SerialLine, SearchPassesThroughTheDriverCoreTake24BytesOutPerDeviceFound) {
    // The core's second path keeps the ROM found below the discrepancy (bit
    // 0 = 1) besides the 1 at bit 1; the chip uses a choice only where
    // devices disagree, so the document's 08h and this 0Ah find the same.
    chip::AcceleratorBlock path_b{};
    path_b[0] = 0x0A;
    Record record;
    core::DriverCore core(std::make_unique<OnePort>(
        setup() + search_step({}, reply_finding(DEVICE_A, {1})) + search_step(path_b, reply_finding(DEVICE_B, {1})),
        record));
    int32_t handle = core.start_session(1, 5);
    ASSERT_EQ(core.setup(handle), 1);
    size_t out = record.bytes_out, in = record.bytes_in;
    uint8_t area[64] = {};
    int16_t rom[8] = {};
    ASSERT_EQ(core.search(handle, area, 1, 1, rom::ROM_SEARCH), 1);
    core.rom(handle, area, rom);
    EXPECT_EQ(rom[0], 0x0D);
    ASSERT_EQ(core.search(handle, area, 0, 1, rom::ROM_SEARCH), 1) << record.mismatch;
    rom[0] = 0;  // 0: read the ROM number
    core.rom(handle, area, rom);
    EXPECT_EQ(rom[0], 0x0B);
    EXPECT_EQ(core.search(handle, area, 0, 1, rom::ROM_SEARCH), 0);  // the last one was found: no bytes
    EXPECT_EQ(record.bytes_out - out, 2u * 24);
    EXPECT_EQ(record.bytes_in - in, 2u * 18);
    EXPECT_EQ(record.mismatch, "");
    EXPECT_EQ(record.unsent_steps, 0u);
}

// Once a pass was spoilt, a ROM number that the listing does not know is
// confirmed by a second pass on it; a device the session before found is
// taken at once, and one it missed is confirmed again.
TEST(SerialLine, OnALineThatSpoiltAPassNewDevicesAreConfirmed) {
    const chip::AcceleratorBlock pass_a = reply_finding(DEVICE_A, {1});
    const chip::AcceleratorBlock pass_b = reply_finding(DEVICE_B, {1});
    chip::AcceleratorBlock spoilt_a = pass_a;
    spoilt_a[1] ^= 0x80;  // the family's bit 7: 0D becomes 8D, and the CRC shows it
    chip::AcceleratorBlock path_b{};
    path_b[0] = 0x0A;
    const std::vector<Step> first = search_step({}, spoilt_a) + search_step({}, pass_a) + confirmation(DEVICE_A, pass_a) +
                                    search_step(path_b, pass_b) + confirmation(DEVICE_B, pass_b);
    const std::vector<Step> both = search_step({}, pass_a) + search_step(path_b, pass_b);
    const std::vector<Step> b_back = both + confirmation(DEVICE_B, pass_b);
    Record record;
    core::DriverCore core(std::make_unique<OnePort>(setup() + first + resumption() + both + resumption() +
                                                        search_step({}, reply_finding(DEVICE_A, {})) + resumption() +
                                                        b_back,
                                                    record));
    EXPECT_EQ(families_listed(core), (std::vector<int16_t>{0x0D, 0x0B}));
    EXPECT_EQ(families_listed(core), (std::vector<int16_t>{0x0D, 0x0B})) << "both known";
    EXPECT_EQ(families_listed(core), (std::vector<int16_t>{0x0D})) << "B away";
    EXPECT_EQ(families_listed(core), (std::vector<int16_t>{0x0D, 0x0B})) << "B back, confirmed again";
    EXPECT_EQ(record.mismatch, "");
    EXPECT_EQ(record.unsent_steps, 0u);
}

// A spoilt reply that still has the form of a search reply gives a ROM
// number that does not check out, or, with several bytes spoilt, one that
// checks out but is no device's, which the second pass does not find again:
// the pass is repeated and finds the device.
TEST(SerialLine, ASpoiltSearchPassIsRepeated) {
    chip::AcceleratorBlock good = reply_finding(DEVICE_A, {});
    chip::AcceleratorBlock spoilt = good;
    spoilt[1] ^= 0x80;  // the family's bit 7: 0D becomes 8D
    const rom::Rom phantom = {0x0D, 0, 0x40, 0, 0, 0, 0, 0xD1};  // one bit of A's serial number off, with its CRC
    Record record;
    core::DriverCore core(std::make_unique<OnePort>(
        setup() + search_step({}, spoilt) + search_step({}, good) + confirmation(DEVICE_A, good) + resumption() +
            search_step({}, spoilt) +
            search_step({}, reply_finding(phantom, {})) + confirmation(phantom, good) + search_step({}, good),
        record));
    EXPECT_EQ(families_listed(core), (std::vector<int16_t>{0x0D})) << "a CRC that does not check out";
    EXPECT_EQ(families_listed(core), (std::vector<int16_t>{0x0D})) << "then a CRC that checks out";
    EXPECT_EQ(record.mismatch, "");
    EXPECT_EQ(record.unsent_steps, 0u);
}

TEST(SerialLine, StrongPullUpsAndTheirEnd) {
    // 0xA5 after which the pull-up starts: eight single-bit commands, the last with P.
    ReadyLine run({bit_step(1, 1), bit_step(0, 0), bit_step(1, 1), bit_step(0, 0), bit_step(0, 0), bit_step(1, 1),
                   bit_step(0, 0), bit_step(1, 1, true), pulse_end(),  // set back to normal
                   {chip::CMD_PULLUP_5V}, pulse_end(),                 // at once, then normal
                   bit_step(1, 0, true), pulse_end(), reset_step()});  // after a bit, ended by the next reset
    EXPECT_EQ(run.line->touch_byte(0xA5, true), 0xA5);
    EXPECT_TRUE(run.line->set_level(Level::Normal));
    EXPECT_TRUE(run.line->set_level(Level::StrongPullup));
    EXPECT_TRUE(run.line->set_level(Level::Normal));
    EXPECT_EQ(run.line->touch_bit(1, true), 0);
    EXPECT_EQ(run.line->reset(), ResetResult::Presence);
    size_t before = run.mark();
    EXPECT_FALSE(run.line->set_level(Level::Break));
    EXPECT_FALSE(run.line->set_level(Level::Program));
    EXPECT_EQ(run.since(before), "");
    run.close();
    EXPECT_EQ(run.record.mismatch, "");
    EXPECT_EQ(run.record.unsent_steps, 0u);
}

TEST(SerialLine, TheProgramPulseNeedsTheProgrammingVoltageOfTheLastReset) {
    {
        ReadyLine run({});
        EXPECT_FALSE(run.line->program_pulse());
        EXPECT_EQ(run.exchanged(), "");
    }
    ReadyLine run({{chip::CMD_PULSE_12V, pulse_reply(chip::CMD_PULSE_12V)}, reset_step()}, PROGRAM_VOLTAGE);
    EXPECT_TRUE(run.line->program_pulse());
    EXPECT_EQ(run.line->reset(), ResetResult::Presence);  // now without the voltage
    EXPECT_FALSE(run.line->program_pulse());
    run.close();
    EXPECT_EQ(run.record.mismatch, "");
    EXPECT_EQ(run.record.unsent_steps, 0u);
}

TEST(SerialLine, OverdriveIsLatchedWithoutTouchingTheBus) {
    using core::Speed;
    ReadyLine run({accelerator(false, Speed::Overdrive), reset_step(PRESENCE, Speed::Overdrive), {TO_DATA},
                   data_step(0x55), {TO_COMMAND}, accelerator(false), bit_step(1, 1, false, Speed::Overdrive)});
    EXPECT_TRUE(run.line->set_speed(core::Speed::Overdrive));
    EXPECT_EQ(run.line->reset(), ResetResult::Presence);
    EXPECT_EQ(run.line->touch_byte(0x55, false), 0x55);
    EXPECT_TRUE(run.line->set_speed(core::Speed::Standard));
    EXPECT_TRUE(run.line->set_speed(core::Speed::Overdrive));  // (A9 not in the script: flagged below)
    EXPECT_EQ(run.line->touch_bit(1, false), 1);
    run.close();
    EXPECT_NE(run.record.mismatch.find("sent A9, expected 99"), std::string::npos) << run.record.mismatch;
}

// After the failure the line is dead: every later call fails without a byte.
// A failed call costs one reply deadline at most; the next call finds the
// line out of step and detects the chip again (or, on a device that hung up
// and cannot be opened again, fails without a byte).
TEST(SerialLine, AFailedCallCostsOneDeadlineAndTheNextBringsTheLineBack) {
    const std::vector<Step> back = setup() + std::vector<Step>{reset_step()};
    struct Case {
        const char *name;
        std::vector<Step> script;
        bool reset_first;  // the failing call: a reset, else a two-byte block
        bool hung_up;
    } cases[] = {
        {"no reply to a reset", std::vector<Step>{{RESET}} + back, true, false},
        {"hang-up at a reset", {reset_step(HANG_UP)}, true, true},
        {"reset reply of another form", std::vector<Step>{reset_step(NO_RESET_REPLY)} + back, true,
         false},
        {"a block byte unanswered", std::vector<Step>{{TO_DATA}, data_step(0x01), {0x02}} + back, false, false},
        {"a block byte with a 1 where a 0 was written",
         std::vector<Step>{{TO_DATA}, data_step(0x01, 0x03), data_step(0x02)} + back, false, false},
        {"hang-up in a block", {{TO_DATA}, data_step(0x01, HANG_UP), {0x02}}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadyLine run(c.script);
        int64_t started = run.record.now_us;
        uint8_t block[] = {0x01, 0x02};
        if (c.reset_first)
            EXPECT_EQ(run.line->reset(), ResetResult::Failed);
        else
            EXPECT_EQ(run.line->touch_block(block, 2), -1);
        EXPECT_FALSE(run.line->in_step());
        EXPECT_LE(run.record.now_us - started, serial::REPLY_MARGIN_US + 10'000) << "one deadline at most";
        size_t after = run.mark();
        EXPECT_EQ(run.line->reset(), c.hung_up ? ResetResult::Failed : ResetResult::Presence);
        if (c.hung_up) {
            EXPECT_EQ(run.since(after), "") << "nothing to open again";
        }
        run.close();
        EXPECT_EQ(run.record.mismatch, "");
        EXPECT_EQ(run.record.unsent_steps, 0u);
    }
}

TEST(SerialLine, ASingleBitReplyOfAnotherFormFailsTheCall) {
    const Step one = bit_step(1, 1);
    const struct {
        const char *name;
        int bit;
        Step step;
    } cases[] = {
        {"bits 1-0 differ", 1, {one.out, one.reply & ~chip::SINGLE_BIT_SAMPLE}},
        {"bits 7-2 not the command's", 1, {one.out, one.reply ^ 0x40}},
        {"a write-0 slot that reads 1", 0, bit_step(0, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReadyLine run({c.step});
        EXPECT_EQ(run.line->touch_bit(c.bit, false), -1);
        EXPECT_FALSE(run.line->in_step());
    }
}

}  // namespace

namespace {

// The program's scan as the driver sees it: a session on each of COM1 to
// COM20, set up and ended.
void scan(core::DriverCore &core) {
    for (int16_t port = 1; port <= 20; port++) {
        int32_t h = core.start_session(port, PORT_TYPE_SERIAL);
        if (h <= 0) continue;
        core.setup(h);
        core.end_session(h);
    }
}

std::string text_of(std::FILE *file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
    return text;
}

}  // namespace

// Once, at the end of a scan that found no adapter, for a user who has
// mapped no COM port: a device on the last port that holds no chip still
// ends the scan without one; an adapter found anywhere, or any mapping set,
// says the user needs no such hint.
TEST(SerialPorts, AScanThatFindsNoAdapterTellsOnceHowComPortsAreMapped) {
    const std::string hint =
        "serial driver: no adapter answered on COM1 to COM20; COMn is /dev/ttyS0 for COM1, /dev/ttyS1 for COM2 and "
        "so on, unless ONEWIRE_COMn names its device (ONEWIRE_COM3=/dev/ttyUSB0) or a network serial server "
        "(rfc2217://HOST:PORT, socket://HOST:PORT); more in `man sensortest`\n";
    const std::vector<Step> silent = master_reset() + without_replies(configuration());
    const struct {
        const char *name;
        const char *adapter_at;  // the device with a chip behind it, if any
        std::vector<Step> script;
        const char *mapped;  // a variable set, if any
        std::string told;
    } cases[] = {
        {"no device anywhere", "", {}, nullptr, hint},
        {"a device without a chip on COM20", "/dev/ttyS19", silent, nullptr, hint},
        {"an adapter on COM3", "/dev/ttyS2", setup() + fast_probes(), nullptr, ""},
        {"a COM port mapped", "", {}, "ONEWIRE_COM7", ""},
    };
    for (int port = 1; port <= 255; port++) unsetenv(("ONEWIRE_COM" + std::to_string(port)).c_str());
    unsetenv("ONEWIRE_TRACE");
    unsetenv("ONEWIRE_BAUD");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mapped != nullptr) setenv(c.mapped, "none", 1);
        Record record;
        auto opener = [&](const std::string &path) {
            if (path != c.adapter_at) return serial::OpenResult(serial::OpenFailure::Absent, "No such file or directory");
            return serial::OpenResult(std::make_unique<ScriptedPort>(c.script, record));
        };
        std::FILE *diagnostics = std::tmpfile();
        ASSERT_NE(diagnostics, nullptr);
        {
            core::DriverCore core(std::make_unique<serial::SerialPorts>(opener, diagnostics));
            scan(core);
            scan(core);
        }
        EXPECT_EQ(text_of(diagnostics), c.told);
        std::fclose(diagnostics);
        if (c.mapped != nullptr) unsetenv(c.mapped);
    }
}
