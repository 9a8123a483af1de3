#include "serial/serial_line.h"

#include <algorithm>
#include <array>

namespace serial {

using onewire::ResetResult;
using onewire::Speed;

namespace {

constexpr int OVERDRIVE_DATA_BYTE_WORK_US = 80;

// Set-up: the configuration written before the first reset (each echoed).
struct ParameterSetting {
    chip::Parameter parameter;
    uint8_t value;
};
constexpr std::array<ParameterSetting, 5> SETUP_PARAMETERS = {{
    {chip::Parameter::PulldownSlew, chip::SLEW_1_37_V_PER_US},
    {chip::Parameter::Write1Low, chip::WRITE1_LOW_10_US},
    {chip::Parameter::SampleOffset, chip::SAMPLE_OFFSET_8_US},
    {chip::Parameter::PullupDuration, chip::DURATION_INFINITE},
    {chip::Parameter::ProgramPulse, chip::PROGRAM_PULSE_512_US},
}};

}  // namespace

SerialLine::SerialLine(std::unique_ptr<Port> port, int rate) : port_(std::move(port)), wanted_rate_(rate) {}

bool SerialLine::dead() {
    dead_ = true;
    out_.clear();
    return false;
}

int SerialLine::data_work_us() const {
    return speed_ == Speed::Overdrive ? OVERDRIVE_DATA_BYTE_WORK_US : chip::DATA_BYTE_WORK_US;
}

void SerialLine::command(uint8_t byte, bool replies, int work_us) {
    if (mode_ == Mode::Data) out_.push_back({chip::MODE_COMMAND, false, 0});
    mode_ = Mode::Command;
    out_.push_back({byte, replies, work_us});
}

void SerialLine::data(uint8_t byte, int work_us) {
    if (mode_ == Mode::Command) out_.push_back({chip::MODE_DATA, false, 0});
    mode_ = Mode::Data;
    // Only the last byte sent for it is executed: a doubling E3 before it
    // just tells the chip that the next byte is data.
    std::vector<uint8_t> sent = chip::escape_data(&byte, 1);
    for (size_t i = 0; i + 1 < sent.size(); i++) out_.push_back({sent[i], false, 0});
    out_.push_back({sent.back(), true, work_us});
}

bool SerialLine::send(size_t from, size_t to) {
    if (from == to) return true;
    std::vector<uint8_t> bytes;
    bytes.reserve(to - from);
    for (size_t i = from; i < to; i++) bytes.push_back(out_[i].byte);
    return port_->write(bytes.data(), bytes.size());
}

// A byte the chip finishes within half a host character of its arrival is
// done before the next byte can follow it over the line (at 9600 bit/s:
// standard-speed data bytes, single bits and parameter commands).
bool SerialLine::quick(const Out &out) const {
    return 2 * static_cast<Micros>(out.work_us) * rate_ <= static_cast<Micros>(CHARACTER_BITS) * 1'000'000;
}

// A byte sent joins those the chip may still hold: every byte from the oldest
// one whose reply has not come (bytes without a reply before it have been
// executed at once). Bytes are sent while that keeps within the buffer, or
// while the chip holds only quick bytes and the next is quick too, which the
// line itself spaces enough; each reply frees its byte's place.
bool SerialLine::run(uint8_t *replies, size_t count) {
    std::vector<size_t> answering;  // positions of the bytes with a reply, in order
    for (size_t i = 0; i < out_.size(); i++)
        if (out_[i].replies) answering.push_back(i);
    if (answering.size() != count) return dead();
    size_t sent = 0;
    size_t answered = 0;
    size_t slow_from = 0;  // the bytes from here on are not all quick
    while (sent < out_.size() || answered < count) {
        size_t from = sent;
        while (sent < out_.size()) {
            bool waiting = answered < count && answering[answered] < sent;
            size_t oldest = waiting ? answering[answered] : sent;
            bool all_quick = quick(out_[sent]) && slow_from <= oldest;
            if (waiting && !all_quick && sent - oldest + 1 > CHIP_BUFFER) break;
            if (!quick(out_[sent])) slow_from = sent + 1;
            sent++;
        }
        if (!send(from, sent)) return dead();
        if (answered == count) continue;
        // The reply may take the work of every byte up to the last one sent.
        Micros work = 0;
        for (size_t i = answering[answered]; i < sent; i++) work += out_[i].work_us;
        ReadResult result = port_->read(replies + answered, 1, port_->now() + work + REPLY_MARGIN_US);
        if (result.status != ReadStatus::Complete) return dead();
        answered++;
    }
    out_.clear();
    return true;
}

bool SerialLine::master_reset() {
    rate_ = chip::POWER_ON_RATE;
    mode_ = Mode::Command;
    speed_ = Speed::Standard;
    pullup_ = false;
    program_voltage_ = false;
    out_.clear();
    const uint8_t reset_byte = chip::MASTER_RESET_BYTE;
    const uint8_t calibration = chip::reset_command(Speed::Standard);
    if (!port_->flush_input() || !port_->send_break(BREAK_US) || !port_->set_rate(chip::MASTER_RESET_RATE) ||
        !port_->write(&reset_byte, 1) || !port_->drain())
        return false;
    port_->sleep(RATE_SETTLE_US);
    if (!port_->set_rate(chip::POWER_ON_RATE) || !port_->write(&calibration, 1) || !port_->drain()) return false;
    port_->sleep(CALIBRATION_WAIT_US);
    return port_->flush_input();
}

// The configuration, each write checked by its echo, the rate read back as
// 9600, then a 1-Wire reset whose reply must have the reset reply's form.
bool SerialLine::configure() {
    std::array<uint8_t, SETUP_PARAMETERS.size() + 2> replies{};
    for (const ParameterSetting &setting : SETUP_PARAMETERS)
        command(chip::write_parameter(setting.parameter, setting.value), true);
    command(chip::read_parameter(chip::Parameter::Rate), true);
    command(chip::reset_command(Speed::Standard), true, chip::RESET_WORK_US);
    if (!run(replies.data(), replies.size())) return false;
    for (size_t i = 0; i < SETUP_PARAMETERS.size(); i++) {
        const ParameterSetting &setting = SETUP_PARAMETERS[i];
        if (!chip::write_echo_good(chip::write_parameter(setting.parameter, setting.value), replies[i])) return dead();
    }
    if (chip::read_parameter_value(replies[SETUP_PARAMETERS.size()]) != chip::rate_code(chip::POWER_ON_RATE))
        return dead();
    uint8_t reset_reply = replies.back();
    if (!chip::reset_reply_good(reset_reply)) return dead();
    program_voltage_ = chip::program_voltage(reset_reply);
    return true;
}

// The chip takes the new rate at once and echoes the command at it, which
// the host, still at the old rate, drops; the rate read back at the new rate
// confirms the switch.
bool SerialLine::switch_rate(int rate) {
    int code = chip::rate_code(rate);
    if (code < 0) return false;
    const uint8_t set_rate = chip::write_parameter(chip::Parameter::Rate, static_cast<uint8_t>(code));
    if (!port_->write(&set_rate, 1) || !port_->drain()) return dead();
    port_->sleep(RATE_SETTLE_US);
    if (!port_->set_rate(rate) || !port_->flush_input()) return dead();
    rate_ = rate;
    uint8_t reply = 0;
    command(chip::read_parameter(chip::Parameter::Rate), true);
    if (!run(&reply, 1)) return false;
    return chip::read_parameter_value(reply) == code || dead();
}

bool SerialLine::setup() {
    // An adapter that stopped answering in this session stays lost to it:
    // only a new session detects it again.
    if (set_up_) return !dead_;
    dead_ = false;
    if (!master_reset()) return dead();
    if (!configure()) return false;
    if (wanted_rate_ == chip::POWER_ON_RATE || switch_rate(wanted_rate_)) {
        set_up_ = true;
        return true;
    }
    // The chip did not confirm the new rate: back to its power-on state and
    // rate, set up again there.
    dead_ = false;
    if (!master_reset()) return dead();
    set_up_ = configure();
    return set_up_;
}

// A strong pull-up or pulse lasts until the pulse-end command; the chip then
// sends the pulse reply.
bool SerialLine::end_pullup() {
    if (!pullup_) return true;
    pullup_ = false;
    uint8_t reply = 0;
    command(chip::CMD_PULSE_END, true);
    if (!run(&reply, 1)) return false;
    return chip::pulse_reply_good(reply) || dead();
}

ResetResult SerialLine::reset() {
    if (dead_ || !end_pullup()) return ResetResult::Failed;
    uint8_t reply = 0;
    command(chip::reset_command(speed_), true, chip::RESET_WORK_US);
    if (!run(&reply, 1)) return ResetResult::Failed;
    if (!chip::reset_reply_good(reply)) {
        dead();
        return ResetResult::Failed;
    }
    program_voltage_ = chip::program_voltage(reply);
    return chip::reset_bus_state(reply);
}

int SerialLine::touch_bit(int bit, bool pullup_after) {
    if (dead_ || !end_pullup()) return -1;
    uint8_t reply = 0;
    command(chip::single_bit_command(bit, pullup_after, speed_), true, chip::SINGLE_BIT_WORK_US);
    if (!run(&reply, 1)) return -1;
    if (!chip::single_bit_reply_good(reply)) {
        dead();
        return -1;
    }
    pullup_ = pullup_after;
    return chip::single_bit_value(reply);
}

// A byte followed by a strong pull-up goes as eight single-bit commands, the
// last one with the pull-up: the chip's own pull-up after a data byte has
// replies its document does not settle.
int SerialLine::touch_byte(uint8_t byte, bool pullup_after) {
    if (!pullup_after) {
        int count = touch_block(&byte, 1);
        return count == 1 ? byte : -1;
    }
    if (dead_ || !end_pullup()) return -1;
    std::array<uint8_t, 8> replies{};
    for (int i = 0; i < 8; i++)
        command(chip::single_bit_command((byte >> i) & 1, i == 7, speed_), true, chip::SINGLE_BIT_WORK_US);
    if (!run(replies.data(), replies.size())) return -1;
    int result = 0;
    for (int i = 0; i < 8; i++) {
        if (!chip::single_bit_reply_good(replies[i])) {
            dead();
            return -1;
        }
        result |= chip::single_bit_value(replies[i]) << i;
    }
    pullup_ = true;
    return result;
}

int SerialLine::touch_block(uint8_t *bytes, int count) {
    if (dead_ || !end_pullup()) return -1;
    for (int i = 0; i < count; i++) data(bytes[i], data_work_us());
    return run(bytes, static_cast<size_t>(count)) ? count : -1;
}

// One block, so that the bytes go as fast as the chip's buffer allows
// rather than one answer awaited after another.
bool SerialLine::send_unaltered(const uint8_t *bytes, int count) {
    std::vector<uint8_t> block(bytes, bytes + count);
    return touch_block(block.data(), count) == count && std::equal(block.begin(), block.end(), bytes);
}

bool SerialLine::search_pass(const onewire::Rom &choices, onewire::SearchPass &pass) {
    if (dead_ || !end_pullup()) return false;
    chip::AcceleratorBlock block = chip::encode_choices(choices);
    command(chip::accelerator_command(true, speed_), false);
    for (uint8_t byte : block) data(byte, chip::ACCELERATOR_BYTE_WORK_US);
    command(chip::accelerator_command(false, speed_), false);
    if (!run(block.data(), block.size())) return false;
    pass = chip::decode_search(block);
    return true;
}

bool SerialLine::set_level(onewire::Level level) {
    if (dead_) return false;
    switch (level) {
        case onewire::Level::Normal: return end_pullup();
        case onewire::Level::StrongPullup:
            if (pullup_) return true;
            command(chip::CMD_PULLUP_5V, false);
            if (!run(nullptr, 0)) return false;
            pullup_ = true;
            return true;
        case onewire::Level::Break:
        case onewire::Level::Program: break;
    }
    return false;
}

bool SerialLine::program_pulse() {
    if (dead_ || !program_voltage_ || !end_pullup()) return false;
    uint8_t reply = 0;
    command(chip::CMD_PULSE_12V, true, chip::PROGRAM_PULSE_US);
    if (!run(&reply, 1)) return false;
    return chip::pulse_reply_good(reply) || dead();
}

bool SerialLine::set_speed(Speed speed) {
    if (dead_ || !end_pullup()) return false;
    // The accelerator-off command carries the speed without touching the bus.
    command(chip::accelerator_command(false, speed), false);
    if (!run(nullptr, 0)) return false;
    speed_ = speed;
    return true;
}

}  // namespace serial
