/*
 * Plays the adapter's side of a serial line from a list of expected bytes, and builds those lists.
 * A write matches its bytes against the front of the script and queues their replies, a read takes
 * replies from that queue, and both add one entry to the transcript in the shared record. Nothing
 * waits: sleeps, breaks, late replies and timeouts only move the record's clock. The step builders
 * derive each reply from its command, and the sequence builders join steps in the order the line
 * must send them.
 */
#include "tests/serial/scripted_port.h"

#include <cstdio>

namespace scripted {

namespace {

constexpr const char *HUNG_UP = "Input/output error";

std::string hex(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

}  // namespace

ScriptedPort::ScriptedPort(std::vector<Step> script, Record &record)
    : script_(script.begin(), script.end()), record_(record) {}

// The count of unsent steps is set only here, so a test must destroy the port before reading it,
// and the record must outlive the port.
ScriptedPort::~ScriptedPort() {
    record_.unsent_steps = script_.size();
    note("close");
}

void ScriptedPort::note(const std::string &entry) {
    if (!record_.transcript.empty()) record_.transcript += " | ";
    record_.transcript += entry;
}

outcome::Done ScriptedPort::set_rate(int bits_per_second) {
    note("rate " + std::to_string(bits_per_second));
    return {};
}

outcome::Done ScriptedPort::write(const uint8_t *bytes, size_t count) {
    std::string entry = ">";
    record_.bytes_out += count;
    for (size_t i = 0; i < count; i++) {
        entry += " " + hex(bytes[i]);
        // An unexpected byte leaves the script where it is: with 01 02 expected and 01 03 02 sent,
        // 03 is recorded as the mismatch and 02 still matches. Only the first mismatch is kept,
        // since later ones may just follow from it.
        if (script_.empty() || script_.front().out != bytes[i]) {
            if (record_.mismatch.empty())
                record_.mismatch = "sent " + hex(bytes[i]) + ", expected " +
                                   (script_.empty() ? std::string("nothing") : hex(script_.front().out)) +
                                   ", after: " + record_.transcript;
            continue;
        }
        if (script_.front().reply != NO_REPLY) readable_.push_back({script_.front().reply, script_.front().late_us});
        script_.pop_front();
    }
    note(entry);
    // Bytes written after a hang-up are still matched and noted before the write fails.
    if (hung_up_) return outcome::failure(HUNG_UP);
    return {};
}

serial::ReadResult ScriptedPort::read(uint8_t *bytes, size_t count, serial::Micros deadline) {
    serial::ReadResult result;
    std::string entry = "<";
    // A hang-up stays at the front of the queue, so replies ahead of it are delivered first, and a
    // read they satisfy in full still completes.
    while (result.count < count && !readable_.empty() && readable_.front().reply != HANG_UP) {
        // Lateness moves the clock but is not held against the deadline, so a late reply never
        // causes a timeout.
        record_.now_us += readable_.front().late_us;
        bytes[result.count++] = static_cast<uint8_t>(readable_.front().reply);
        entry += " " + hex(bytes[result.count - 1]);
        readable_.pop_front();
    }
    record_.bytes_in += result.count;
    if (result.count == count) {
        result.status = serial::ReadStatus::Complete;
    } else if (!readable_.empty() || hung_up_) {
        hung_up_ = true;
        result.status = serial::ReadStatus::Failed;
        result.whole = outcome::failure(HUNG_UP);
        entry += " hang-up";
    } else {
        // The clock never runs backwards: a deadline already past leaves it alone. Replies taken
        // before the timeout stay consumed and counted.
        if (deadline > record_.now_us) record_.now_us = deadline;
        result.status = serial::ReadStatus::Timeout;
        result.whole = outcome::failure("Connection timed out");
        entry += " timeout";
    }
    note(entry);
    return result;
}

outcome::Done ScriptedPort::drain() {
    note("drain");
    return {};
}

outcome::Done ScriptedPort::flush_input() {
    note("flush");
    // This also drops a hang-up not yet read, but one already met keeps failing writes.
    readable_.clear();
    return {};
}

outcome::Done ScriptedPort::send_break(serial::Micros duration) {
    note("break");
    record_.now_us += duration;
    return {};
}

void ScriptedPort::sleep(serial::Micros duration) {
    // The entry rounds down to whole milliseconds, while the clock takes the full duration.
    note("sleep " + std::to_string(duration / 1000) + " ms");
    record_.now_us += duration;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Step reset_step(int reply, core::Speed speed) { return {chip::reset_command(speed), reply}; }

Step data_step(uint8_t byte) { return {byte, byte}; }

Step data_step(uint8_t byte, int reply) { return {byte, reply}; }

Step bit_step(int bit, int read, bool pullup_after, core::Speed speed) {
    const uint8_t command = chip::single_bit_command(bit, pullup_after, speed);
    // The bit read fills both low bits of the reply; a reply in which they differ is malformed.
    const int sample = read != 0 ? chip::SINGLE_BIT_SAMPLE | chip::SINGLE_BIT_SAMPLE << 1 : 0;
    return {command, (command & chip::SINGLE_BIT_ECHO) | sample};
}

Step pulse_end(uint8_t pulse) { return {chip::CMD_PULSE_END, pulse_reply(pulse)}; }

Step accelerator(bool on, core::Speed speed) { return {chip::accelerator_command(on, speed)}; }

Step parameter_step(chip::Parameter parameter, uint8_t value) {
    const uint8_t command = chip::write_parameter(parameter, value);
    // The echo is the command with bit 0 cleared: 17 is answered by 16.
    return {command, command & chip::WRITE_PARAMETER_ECHO};
}

Step rate_read(int reply_rate) {
    // The rate's code sits one bit up in the reply: 9600 reads back as 00, 115200 as 06.
    return {chip::read_parameter(chip::Parameter::Rate), chip::rate_code(reply_rate) << 1};
}

Step rate_write(int rate, int reply) {
    return {chip::write_parameter(chip::Parameter::Rate, static_cast<uint8_t>(chip::rate_code(rate))), reply};
}

// The reset byte at 4800 bit/s, then the calibration byte, which a chip in
// step takes without a reply.
std::vector<Step> master_reset() { return {{chip::MASTER_RESET_BYTE}, {RESET}}; }

// The order is that of the line's single write, 17 45 5B 3F 29 0F C1, so a change to the line's
// configuration must be mirrored here.
std::vector<Step> configuration(int reset_reply) {
    return {parameter_step(chip::Parameter::PulldownSlew, chip::SLEW_1_37_V_PER_US),
            parameter_step(chip::Parameter::Write1Low, chip::WRITE1_LOW_10_US),
            parameter_step(chip::Parameter::SampleOffset, chip::SAMPLE_OFFSET_8_US),
            parameter_step(chip::Parameter::PullupDuration, chip::DURATION_INFINITE),
            parameter_step(chip::Parameter::ProgramPulse, chip::PROGRAM_PULSE_512_US),
            rate_read(9600),
            reset_step(reset_reply)};
}

std::vector<Step> probes() { return {rate_read(9600), rate_read(9600), rate_read(9600)}; }

std::vector<Step> fast_probes() { return {rate_read(115200), rate_read(115200), rate_read(115200)}; }

namespace {

// One step per entry, each delay added when its own reply is read: 100, 6000, 100 moves the clock
// 6200 microseconds in all.
std::vector<Step> rate_reads_late(int reply_rate, std::initializer_list<int64_t> late_us) {
    std::vector<Step> steps;
    for (int64_t late : late_us) {
        Step step = rate_read(reply_rate);
        step.late_us = late;
        steps.push_back(step);
    }
    return steps;
}

}  // namespace

std::vector<Step> probes_late(std::initializer_list<int64_t> late_us) { return rate_reads_late(9600, late_us); }

std::vector<Step> fast_probes_late(std::initializer_list<int64_t> late_us) { return rate_reads_late(115200, late_us); }

std::vector<Step> rate_switch() { return {rate_write(115200), rate_read(115200)}; }

std::vector<Step> setup(int reset_reply) {
    return master_reset() + configuration(reset_reply) + probes() + rate_switch();
}

std::vector<Step> resumption(int reset_reply) { return master_reset() + configuration(reset_reply) + rate_switch(); }

std::string master_reset_transcript() {
    // This is the form used in detection; a later session on a line in step has neither the break
    // nor the closing timeout.
    return "flush | break | rate 4800 | > 00 | drain | sleep 5 ms | rate 9600 | > C1 | drain | < timeout";
}

}  // namespace scripted
