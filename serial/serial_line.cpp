#include "serial/serial_line.h"

#include <algorithm>
#include <array>

namespace serial {

using core::ResetResult;
using core::Speed;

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

// The bytes that reach the chip in any state at the one rate: the calibration
// byte first, for a chip fresh from power-up; a lone mode switch brings a
// chip in data mode back to command mode, a pulse end stops a pull-up that
// may still run, and a second reset byte leaves any chip in command mode,
// answering a 1-Wire reset (at standard speed: no speed bits).
constexpr std::array<uint8_t, 4> FIXED_RATE_RESET = {chip::CMD_RESET, chip::MODE_COMMAND, chip::CMD_PULSE_END,
                                                     chip::CMD_RESET};

// The longest call queued in steady state (a block of the program's largest
// size, every byte doubled, with its mode switches); longer ones grow the
// buffers once.
constexpr size_t EXCHANGE_RESERVE = 512;

// The pacing's margins: the chip may work a quarter longer than its document
// says, and a host UART may run a little fast.
Micros work_bound(int work_us) { return work_us + work_us / 4 + 20; }
Micros spacing_bound(Micros character_us) { return character_us * 97 / 100; }

}  // namespace

Listing::Listing() {
    before_.reserve(LISTING_RESERVE);
    now_.reserve(LISTING_RESERVE);
}

// The memory only spares a device its confirmation: a device that left and
// is kept is never listed from it, only, should it come back, taken at once.
void Listing::begin() {
    if (spoilt_)
        for (const rom::Rom &rom : before_)
            if (std::find(now_.begin(), now_.end(), rom) == now_.end()) now_.push_back(rom);
    before_.swap(now_);
    now_.clear();
    spoilt_ = false;
}

bool Listing::known(const rom::Rom &rom) {
    if (std::find(now_.begin(), now_.end(), rom) != now_.end()) return true;
    if (std::find(before_.begin(), before_.end(), rom) == before_.end()) return false;
    now_.push_back(rom);
    return true;
}

outcome::Done wake_at_fixed_rate(Port &port) {
    if (outcome::Done sent = port.write(FIXED_RATE_RESET.data(), FIXED_RATE_RESET.size()); !sent) return sent;
    const Micros deadline = port.now() + FIXED_RATE_ANSWER_WAIT_US;
    for (;;) {
        uint8_t reply = 0;
        ReadResult result = port.read(&reply, 1, deadline);
        if (result.status == ReadStatus::Failed) return result.whole;
        if (result.status == ReadStatus::Timeout || chip::reset_reply_good(reply)) break;
    }
    return port.flush_input();
}

SerialLine::SerialLine(std::unique_ptr<Port> port, int rate, Reopen reopen, Clock clock,
                       std::function<void()> on_shorted, std::function<void()> on_no_chip_at_fixed_rate,
                       std::shared_ptr<Listing> listing)
    : port_(std::move(port)),
      reopen_(std::move(reopen)),
      clock_(clock ? std::move(clock) : Clock(real_time_now)),
      on_shorted_(std::move(on_shorted)),
      on_no_chip_at_fixed_rate_(std::move(on_no_chip_at_fixed_rate)),
      wanted_rate_(rate),
      listing_(listing ? std::move(listing) : std::make_shared<Listing>()) {
    out_.reserve(EXCHANGE_RESERVE);
    answering_.reserve(EXCHANGE_RESERVE);
    outgoing_.reserve(EXCHANGE_RESERVE);
    replies_.reserve(EXCHANGE_RESERVE);
    sent_.reserve(EXCHANGE_RESERVE);
}

bool SerialLine::fail() {
    in_step_ = false;
    out_.clear();
    return false;
}

bool SerialLine::port_failed() {
    hung_up_ = true;
    return fail();
}

int SerialLine::data_work_us() const {
    return speed_ == Speed::Overdrive ? OVERDRIVE_DATA_BYTE_WORK_US : chip::DATA_BYTE_WORK_US;
}

Micros SerialLine::character_us() const {
    return (static_cast<Micros>(CHARACTER_BITS) * 1'000'000 + rate_ - 1) / rate_;
}

void SerialLine::command(uint8_t byte, bool replies, int work_us) {
    if (mode_ == Mode::Data) out_.push_back({chip::MODE_COMMAND, false, 0});
    mode_ = Mode::Command;
    out_.push_back({byte, replies, work_us});
}

void SerialLine::data(uint8_t byte, int work_us) {
    if (mode_ == Mode::Command) out_.push_back({chip::MODE_DATA, false, 0});
    mode_ = Mode::Data;
    // A doubling E3 before a data E3 just tells the chip that the next byte
    // is data: only the second one is executed.
    if (byte == chip::MODE_COMMAND) out_.push_back({chip::MODE_COMMAND, false, 0});
    out_.push_back({byte, true, work_us});
}

bool SerialLine::send(size_t from, size_t to) {
    if (from == to) return true;
    outgoing_.clear();
    for (size_t i = from; i < to; i++) outgoing_.push_back(out_[i].byte);
    return port_->write(outgoing_.data(), outgoing_.size()).ok();
}

// Whether byte next, written now, finds room in the chip. The chip holds one
// byte at work and one waiting; a byte that arrives while two are unfinished
// is lost. From the oldest byte whose reply has not come, the bytes are
// played through the chip with the latest their work can end (none starts
// before it reaches the chip, one UART character after it was written, nor
// before now, by which the chip has done every byte whose reply came).
bool SerialLine::fits(size_t next, size_t oldest_waiting, Micros now) const {
    const Micros spacing = spacing_bound(character_us());
    Micros arrival = 0;
    Micros busy_until = now;
    std::array<Micros, 2> ends = {now, now};  // the last two answered bytes' ends: older, newer
    for (size_t i = std::min(oldest_waiting, next);; i++) {
        Micros written = i == next ? now : out_[i].written_at;
        arrival = std::max(arrival, written) + spacing;
        if (i == next) return ends[0] <= arrival;
        if (!out_[i].replies) continue;
        busy_until = std::max(arrival, busy_until) + work_bound(out_[i].work_us);
        ends = {ends[1], busy_until};
    }
}

// The reply of every byte sent can take the work of all of them, their UART
// characters both ways and the link's round trip.
Micros SerialLine::reply_deadline(size_t oldest_waiting, size_t sent, Micros now) const {
    Micros work = 0;
    for (size_t i = oldest_waiting; i < sent; i++) work += work_bound(out_[i].work_us);
    Micros characters = 2 * static_cast<Micros>(sent - oldest_waiting) * character_us();
    return now + work + characters + 2 * round_trip_us_ + REPLY_MARGIN_US;
}

// Bytes are written while the chip has room for them; the replies are read
// as they come, and once every byte is written, all that remain at once.
bool SerialLine::run(uint8_t *replies, size_t count) {
    std::vector<size_t> &answering = answering_;  // positions of the bytes with a reply, in order
    answering.clear();
    for (size_t i = 0; i < out_.size(); i++)
        if (out_[i].replies) answering.push_back(i);
    if (answering.size() != count) return fail();
    size_t sent = 0;
    size_t answered = 0;
    while (sent < out_.size() || answered < count) {
        Micros now = port_->now();
        size_t oldest = answered < count ? answering[answered] : out_.size();
        size_t from = sent;
        // An idle chip takes any byte.
        while (sent < out_.size() && ((sent == from && oldest >= sent) || fits(sent, oldest, now))) {
            out_[sent].written_at = now;
            sent++;
        }
        if (!send(from, sent)) return port_failed();
        if (answered == count || oldest >= sent) continue;
        size_t wanted = sent == out_.size() ? count - answered : 1;
        ReadResult result = port_->read(replies + answered, wanted, reply_deadline(oldest, sent, now));
        replies_heard_ += result.count;
        if (result.status == ReadStatus::Failed) return port_failed();
        if (result.status != ReadStatus::Complete) return fail();
        answered += wanted;
    }
    out_.clear();
    return true;
}

void SerialLine::forget_chip_state() {
    rate_ = chip::POWER_ON_RATE;
    mode_ = Mode::Command;
    speed_ = Speed::Standard;
    pullup_ = false;
    program_voltage_ = false;
    out_.clear();
}

// The reset byte at a lower rate, then the calibration byte. After a fault
// the chip's state is unknown: a break comes first, and a chip that waits for
// its calibration byte may take the reset byte as that byte and answer the
// calibration byte as a 1-Wire reset, so input is discarded until the line is
// quiet. A chip in step takes the reset byte as a master reset and the
// calibration byte without a reply.
bool SerialLine::master_reset(bool after_fault) {
    if (!port_->changes_rate()) return reset_at_fixed_rate();
    forget_chip_state();
    const uint8_t reset_byte = chip::MASTER_RESET_BYTE;
    const uint8_t calibration = chip::reset_command(Speed::Standard);
    if (!port_->flush_input()) return port_failed();
    if (after_fault && !port_->send_break(BREAK_US)) return port_failed();
    if (!port_->set_rate(chip::MASTER_RESET_RATE) || !port_->write(&reset_byte, 1) || !port_->drain())
        return port_failed();
    port_->sleep(RESET_BYTE_SETTLE_US);
    if (!port_->set_rate(chip::POWER_ON_RATE) || !port_->write(&calibration, 1) || !port_->drain())
        return port_failed();
    return !after_fault || discard_until_quiet();
}

// A port that takes neither another rate nor a break reaches the chip at
// 9600 bit/s only. Every reply the reset's bytes bring (1-Wire resets, a
// data byte, a pulse end) is dropped.
bool SerialLine::reset_at_fixed_rate() {
    forget_chip_state();
    const std::array<uint8_t, 4> &bytes = FIXED_RATE_RESET;
    if (!port_->flush_input() || !port_->write(bytes.data(), bytes.size()) || !port_->drain()) return port_failed();
    return discard_until_quiet();
}

bool SerialLine::discard_until_quiet() {
    Micros round_trip = round_trip_us_ > 0 ? round_trip_us_ : ASSUMED_ROUND_TRIP_US;
    Micros quiet = 2 * round_trip + QUIET_MIN_US;
    Micros at_most = std::max(2 * quiet, std::min(QUIET_AT_MOST_US, QUIET_WINDOWS_AT_MOST * quiet));
    return port_->discard_until_quiet(quiet, at_most) || port_failed();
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
    const uint8_t first_echo = chip::write_parameter(SETUP_PARAMETERS[0].parameter, SETUP_PARAMETERS[0].value);
    if (!skip_late_reset_replies(replies.data(), replies.size(), first_echo)) return false;
    for (size_t i = 0; i < SETUP_PARAMETERS.size(); i++) {
        const ParameterSetting &setting = SETUP_PARAMETERS[i];
        if (!chip::write_echo_good(chip::write_parameter(setting.parameter, setting.value), replies[i])) return fail();
    }
    if (chip::read_parameter_value(replies[SETUP_PARAMETERS.size()]) != chip::rate_code(chip::POWER_ON_RATE))
        return fail();
    uint8_t reset_reply = replies.back();
    if (!chip::reset_reply_good(reset_reply)) return fail();
    program_voltage_ = chip::program_voltage(reset_reply);
    return true;
}

// A chip that took the master reset byte as its calibration runs the
// calibration byte as a 1-Wire reset and answers it. However late the link
// hands that reply over, it comes before the configuration's echoes, and it
// has the reset reply's form, which no echo of a parameter write has: such
// leading bytes are dropped and the replies read on.
bool SerialLine::skip_late_reset_replies(uint8_t *replies, size_t count, uint8_t first_echo) {
    for (int skipped = 0; skipped < STRAY_BYTES_AT_MOST; skipped++) {
        if (chip::write_echo_good(first_echo, replies[0]) || !chip::reset_reply_good(replies[0])) return true;
        std::copy(replies + 1, replies + count, replies);
        Micros deadline = port_->now() + 2 * character_us() + 2 * round_trip_us_ + REPLY_MARGIN_US;
        ReadResult result = port_->read(replies + count - 1, 1, deadline);
        replies_heard_ += result.count;
        if (result.status == ReadStatus::Failed) return port_failed();
        if (result.status != ReadStatus::Complete) return fail();
    }
    return true;
}

// A few rate reads, each alone on the line: the longest time one took beyond
// its two UART characters is the link's round trip. A USB bridge's latency
// timer makes it vary from one to the next, and a busy moment of the host can
// hold one up: the middle one says what the link is.
bool SerialLine::measure_round_trip(Probes &probes) {
    std::array<Micros, ROUND_TRIP_PROBES> reads{};
    for (Micros &took : reads) {
        uint8_t reply = 0;
        Micros start = port_->now();
        command(chip::read_parameter(chip::Parameter::Rate), true);
        if (!run(&reply, 1)) return false;
        if (chip::read_parameter_value(reply) != chip::rate_code(rate_)) return fail();
        took = port_->now() - start;
    }
    std::sort(reads.begin(), reads.end());
    probes.longest_us = reads.back();
    probes.middle_us = reads[reads.size() / 2];
    round_trip_us_ = std::max<Micros>(1, probes.longest_us - 2 * character_us());
    return true;
}

// The cost of a typical call at rate, from the whole time of a rate read there.
Micros SerialLine::typical_call_us(int rate, Micros probe_us) const {
    const Micros more = TYPICAL_CALL_REPLIES - 1;
    const Micros character = (static_cast<Micros>(CHARACTER_BITS) * 1'000'000 + rate - 1) / rate;
    if (rate == chip::POWER_ON_RATE) return probe_us + more * character;
    Micros per_byte = std::max(probe_us / 2, work_bound(chip::DATA_BYTE_WORK_US) + 2 * character);
    return probe_us + more * per_byte;
}

// On a quick link the fast rate is tried and measured; a chip that does not
// confirm a switch is set up again at 9600.
bool SerialLine::choose_rate(const Probes &slow) {
    if (slow.middle_us - 2 * character_us() > FAST_LINK_US) return true;
    if (!switch_rate(FAST_RATE)) return !hung_up_ && master_reset(true) && configure();
    Probes fast;
    Micros slow_round_trip_us = round_trip_us_;
    if (!measure_round_trip(fast)) return !hung_up_ && master_reset(true) && configure();
    // Deadlines and quiet windows cover the slower of the two.
    round_trip_us_ = std::max(round_trip_us_, slow_round_trip_us);
    if (typical_call_us(FAST_RATE, fast.longest_us) <= typical_call_us(chip::POWER_ON_RATE, slow.middle_us))
        return true;
    if (switch_rate(chip::POWER_ON_RATE)) return true;
    return !hung_up_ && master_reset(true) && configure();
}

// The rate forced, or 0 when it is the driver's to choose.
int SerialLine::rate_for_link() const {
    if (!port_->changes_rate()) return chip::POWER_ON_RATE;
    return wanted_rate_;
}

// The chip takes the new rate at once and echoes the command at it, which
// the host, still at the old rate, may hear as garbage. The rate read back at
// the new rate confirms the switch; what comes before its reply (that echo,
// whole or in pieces) is skipped.
bool SerialLine::switch_rate(int rate) {
    int code = chip::rate_code(rate);
    if (code < 0) return fail();
    const uint8_t set_rate = chip::write_parameter(chip::Parameter::Rate, static_cast<uint8_t>(code));
    if (!port_->write(&set_rate, 1) || !port_->drain()) return port_failed();
    port_->sleep(2 * character_us());
    if (!port_->set_rate(rate)) return port_failed();
    rate_ = rate;
    const uint8_t read_rate = chip::read_parameter(chip::Parameter::Rate);
    if (!port_->write(&read_rate, 1)) return port_failed();
    Micros deadline = port_->now() + 4 * character_us() + 2 * round_trip_us_ + REPLY_MARGIN_US;
    for (int skipped = 0; skipped <= STRAY_BYTES_AT_MOST; skipped++) {
        uint8_t reply = 0;
        ReadResult result = port_->read(&reply, 1, deadline);
        replies_heard_ += result.count;
        if (result.status == ReadStatus::Failed) return port_failed();
        if (result.status != ReadStatus::Complete) return fail();
        if (chip::read_parameter_value(reply) == code) return true;
    }
    return fail();
}

// Detection: master reset, calibration and configuration until the chip
// answers as it should, a few times over, so that one spoilt or lost reply
// does not lose the adapter; a chip that stays silent is not there. A device
// just opened first gives a chip that draws its power from the port's lines
// the time to power up, when opening it raised them. Then the link is measured and the rate chosen for it.
bool SerialLine::detect() {
    if (just_opened_ && port_->raises_lines()) port_->sleep(POWER_UP_US);
    just_opened_ = false;
    for (int attempt = 0; attempt < DETECTION_ATTEMPTS; attempt++) {
        if (!master_reset(true)) return false;
        size_t heard = replies_heard_;
        Probes probes;
        if (!configure() || !measure_round_trip(probes)) {
            if (hung_up_ || replies_heard_ == heard) return false;
            continue;
        }
        int link_rate = rate_for_link();
        if (link_rate == 0) {
            if (!choose_rate(probes)) continue;
        } else if (link_rate != chip::POWER_ON_RATE && !switch_rate(link_rate)) {
            // A chip that does not confirm the new rate is set up again at 9600.
            if (hung_up_ || !master_reset(true) || !configure()) continue;
        }
        in_step_ = chip_found_ = true;
        return true;
    }
    return false;
}

// A session on a line in step: the chip's state is known, so the master
// reset needs no break and no wait for stray replies.
bool SerialLine::resume() {
    int session_rate = rate_;
    if (!master_reset(false) || !configure()) return false;
    if (session_rate != chip::POWER_ON_RATE && !switch_rate(session_rate)) return false;
    in_step_ = true;
    return true;
}

// A device that hung up is opened again, at most once a second; then the
// chip is detected anew and the session's speed set again.
bool SerialLine::recover() {
    if (hung_up_ || !port_) {
        if (!reopen_) return false;
        Micros now = clock_();
        if (now - last_reopen_us_ < REOPEN_EVERY_US) return false;
        last_reopen_us_ = now;
        port_.reset();
        port_ = reopen_();
        if (!port_) return false;
        hung_up_ = false;
        just_opened_ = true;
        round_trip_us_ = 0;  // another device may sit behind another link
    }
    Speed speed = speed_;
    if (!detect()) {
        // Through a port whose rate only its server sets, the likeliest
        // reason is a server whose port runs at another rate.
        if (!hung_up_ && !port_->changes_rate() && on_no_chip_at_fixed_rate_) on_no_chip_at_fixed_rate_();
        return false;
    }
    return speed == Speed::Standard || set_speed(speed);
}

bool SerialLine::ready() { return in_step_ || recover(); }

// A chip that was in step and stays silent now is away; one that answered
// wrongly is detected anew.
bool SerialLine::setup() {
    listing_->begin();
    if (!in_step_) return recover();
    size_t heard = replies_heard_;
    if (resume()) return true;
    return !hung_up_ && replies_heard_ != heard && recover();
}

// A strong pull-up or pulse lasts until the pulse-end command; the chip then
// sends the pulse reply.
bool SerialLine::end_pullup() {
    if (!pullup_) return true;
    pullup_ = false;
    uint8_t reply = 0;
    command(chip::CMD_PULSE_END, true);
    if (!run(&reply, 1)) return false;
    return chip::pulse_reply_good(reply) || fail();
}

void SerialLine::queue_reset() { command(chip::reset_command(speed_), true, chip::RESET_WORK_US); }

bool SerialLine::reset_reply_checks_out(uint8_t reply, ResetResult &result) {
    if (!chip::reset_reply_good(reply)) return fail();
    program_voltage_ = chip::program_voltage(reply);
    result = chip::reset_bus_state(reply);
    if (result == ResetResult::Shorted && on_shorted_) on_shorted_();
    return true;
}

void SerialLine::queue_data(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; i++) data(bytes[i], data_work_us());
}

bool SerialLine::data_replies_check_out(const uint8_t *sent, const uint8_t *replies, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (!chip::data_reply_good(sent[i], replies[i])) return fail();
    return true;
}

void SerialLine::queue_search(const chip::AcceleratorBlock &sent) {
    command(chip::accelerator_command(true, speed_), false);
    for (uint8_t byte : sent) data(byte, chip::ACCELERATOR_BYTE_WORK_US);
    command(chip::accelerator_command(false, speed_), false);
}

bool SerialLine::search_replies_check_out(const chip::AcceleratorBlock &sent, const uint8_t *replies,
                                          core::SearchPass &pass) {
    chip::AcceleratorBlock block{};
    for (size_t k = 0; k < block.size(); k++) {
        if (!chip::accelerator_reply_good(sent[k], replies[k])) return fail();
        block[k] = replies[k];
    }
    pass = chip::decode_search(block);
    return true;
}

ResetResult SerialLine::reset() {
    if (!ready() || !end_pullup()) return ResetResult::Failed;
    uint8_t reply = 0;
    queue_reset();
    ResetResult result = ResetResult::Failed;
    if (!run(&reply, 1) || !reset_reply_checks_out(reply, result)) return ResetResult::Failed;
    return result;
}

int SerialLine::touch_bit(int bit, bool pullup_after) {
    if (!ready() || !end_pullup()) return -1;
    uint8_t reply = 0;
    uint8_t sent = chip::single_bit_command(bit, pullup_after, speed_);
    command(sent, true, chip::SINGLE_BIT_WORK_US);
    if (!run(&reply, 1)) return -1;
    if (!chip::single_bit_reply_good(sent, reply)) {
        fail();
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
    if (!ready() || !end_pullup()) return -1;
    std::array<uint8_t, 8> sent{};
    std::array<uint8_t, 8> replies{};
    for (int i = 0; i < 8; i++) {
        sent[i] = chip::single_bit_command((byte >> i) & 1, i == 7, speed_);
        command(sent[i], true, chip::SINGLE_BIT_WORK_US);
    }
    if (!run(replies.data(), replies.size())) return -1;
    int result = 0;
    for (int i = 0; i < 8; i++) {
        if (!chip::single_bit_reply_good(sent[i], replies[i])) {
            fail();
            return -1;
        }
        result |= chip::single_bit_value(replies[i]) << i;
    }
    pullup_ = true;
    return result;
}

int SerialLine::touch_block(uint8_t *bytes, int count) {
    if (!ready() || !end_pullup()) return -1;
    auto size = static_cast<size_t>(count);
    sent_.assign(bytes, bytes + size);
    queue_data(bytes, size);
    if (!run(bytes, size) || !data_replies_check_out(sent_.data(), bytes, size)) return -1;
    return count;
}

// One block, so that the bytes go as fast as the chip's buffer allows
// rather than one answer awaited after another.
bool SerialLine::send_unaltered(const uint8_t *bytes, int count) {
    if (!ready() || !end_pullup()) return false;
    auto size = static_cast<size_t>(count);
    queue_data(bytes, size);
    replies_.resize(size);
    if (!run(replies_.data(), size) || !data_replies_check_out(bytes, replies_.data(), size)) return false;
    return std::equal(bytes, bytes + size, replies_.begin());
}

bool SerialLine::search_pass(const rom::Rom &choices, core::SearchPass &pass) {
    if (!ready() || !end_pullup()) return false;
    const chip::AcceleratorBlock sent = chip::encode_choices(choices);
    queue_search(sent);
    replies_.resize(sent.size());
    return run(replies_.data(), sent.size()) && search_replies_check_out(sent, replies_.data(), pass);
}

// The reset and the ROM command go in one write: at 9600 bit/s the chip
// keeps up with them, and the reset reply and every echo are checked from
// the one answer. The bytes are sent whatever the reset finds: without a
// device they reach no one.
bool SerialLine::select(const uint8_t *bytes, int count) {
    if (!ready() || !end_pullup()) return false;
    auto size = static_cast<size_t>(count);
    queue_reset();
    queue_data(bytes, size);
    replies_.resize(1 + size);
    ResetResult found = ResetResult::Failed;
    if (!run(replies_.data(), 1 + size) || !reset_reply_checks_out(replies_[0], found) ||
        !data_replies_check_out(bytes, replies_.data() + 1, size))
        return false;
    bool present = found == ResetResult::Presence || found == ResetResult::AlarmingPresence;
    return present && std::equal(bytes, bytes + size, replies_.begin() + 1);
}

// On a port that has spoilt a search pass, a pass whose ROM number checks
// out but that the port's listing does not know is taken only once a second
// pass finds it again. A spoilt reply byte alters at most four adjacent ROM
// bits, which the CRC always shows, so a spoilt pass that passes it has
// several bytes spoilt, and a second pass spoilt into the same ROM number is
// out of reach; a link that spoils that many bytes of one pass has all but
// surely spoilt a pass the CRC caught before. A clean link pays nothing, and
// on a network that stays as it was a noisy one pays nothing more either:
// every device was found in the session before.
core::StepResult SerialLine::search_step(bool reset_first, uint8_t command_byte, const rom::Rom &choices,
                                            core::SearchPass &pass) {
    using core::StepResult;
    StepResult step = one_search_step(reset_first, command_byte, choices, pass);
    if (step == StepResult::NoPresence) return step;
    if (step == StepResult::Failed || !pass.complete || !core::rom_checks_out(pass.rom)) {
        listing_->spoilt();
        return step;
    }
    if (listing_->known(pass.rom)) return step;
    if (!listing_->noisy()) {
        listing_->add(pass.rom);
        return step;
    }
    if (found_again(command_byte, pass.rom)) return step;
    listing_->spoilt();
    return StepResult::Failed;
}

bool SerialLine::found_again(uint8_t command_byte, const rom::Rom &rom) {
    core::SearchPass again;
    if (one_search_step(true, command_byte, rom, again) != core::StepResult::Done || !again.complete ||
        again.rom != rom)
        return false;
    listing_->add(rom);
    return true;
}

// The reset, the search command and the accelerated pass in one write,
// checked from the one answer as each would be alone.
core::StepResult SerialLine::one_search_step(bool reset_first, uint8_t command_byte, const rom::Rom &choices,
                                             core::SearchPass &pass) {
    using core::StepResult;
    if (!ready() || !end_pullup()) return StepResult::Failed;
    const chip::AcceleratorBlock sent = chip::encode_choices(choices);
    const size_t first = reset_first ? 1 : 0;
    if (reset_first) queue_reset();
    queue_data(&command_byte, 1);
    queue_search(sent);
    const size_t count = first + 1 + sent.size();
    replies_.resize(count);
    if (!run(replies_.data(), count)) return StepResult::Failed;
    ResetResult found = ResetResult::Presence;
    if (reset_first && !reset_reply_checks_out(replies_[0], found)) return StepResult::Failed;
    if (!data_replies_check_out(&command_byte, &replies_[first], 1)) return StepResult::Failed;
    if (!search_replies_check_out(sent, &replies_[first + 1], pass)) return StepResult::Failed;
    if (found != ResetResult::Presence && found != ResetResult::AlarmingPresence) return StepResult::NoPresence;
    return replies_[first] == command_byte ? StepResult::Done : StepResult::Failed;
}

bool SerialLine::set_level(core::Level level) {
    switch (level) {
        case core::Level::Normal: return ready() && end_pullup();
        case core::Level::StrongPullup:
            if (!ready()) return false;
            if (pullup_) return true;
            command(chip::CMD_PULLUP_5V, false);
            if (!run(nullptr, 0)) return false;
            pullup_ = true;
            return true;
        case core::Level::Break:
        case core::Level::Program: break;
    }
    return false;
}

bool SerialLine::program_pulse() {
    if (!ready() || !program_voltage_ || !end_pullup()) return false;
    uint8_t reply = 0;
    command(chip::CMD_PULSE_12V, true, chip::PROGRAM_PULSE_US);
    if (!run(&reply, 1)) return false;
    return chip::pulse_reply_good(reply) || fail();
}

bool SerialLine::set_speed(Speed speed) {
    if (!ready() || !end_pullup()) return false;
    // The accelerator-off command carries the speed without touching the bus.
    command(chip::accelerator_command(false, speed), false);
    if (!run(nullptr, 0)) return false;
    speed_ = speed;
    return true;
}

}  // namespace serial
