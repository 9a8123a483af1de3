#include "emulator/chip.h"

#include <algorithm>

#include "emulator/chip_codes.h"

namespace emulator {
namespace {

int64_t character_us(int rate) {
    if (rate <= 0) return 0;
    return (CHARACTER_BITS * 1'000'000 + rate / 2) / rate;
}

int field(uint8_t byte, int shift) { return (byte >> shift) & FIELD3; }

}  // namespace

uint8_t heard_by_host(const Reply &reply, HostRate host) {
    return host.is(reply.rate) ? reply.byte : static_cast<uint8_t>(reply.byte ^ GARBLE_OUT);
}

void Figures::add(const Figures &other) {
    for (const FigureField &field : FIGURE_FIELDS) this->*field.value += other.*field.value;
}

void Chip::Timeline::clear(int64_t now_us) {
    uart_in_ = now_us;
    uart_out_ = now_us;
    ends_ = {now_us, now_us};
}

int64_t Chip::Timeline::arrive(int64_t at_us, int64_t character_us) {
    uart_in_ = std::max(at_us, uart_in_) + character_us;
    return uart_in_;
}

int64_t Chip::Timeline::start(int64_t arrival_us) const { return std::max(arrival_us, ends_[1]); }

void Chip::Timeline::hold(int64_t end_us) {
    ends_[0] = ends_[1];
    ends_[1] = end_us;
}

int64_t Chip::Timeline::send(int64_t ready_us, int64_t character_us) {
    uart_out_ = std::max(ready_us, uart_out_) + character_us;
    return uart_out_;
}

Chip::Chip(const wiresim::AdapterConfig &config, const SerialConfig &serial, bool bus_time)
    : serial_(serial),
      bus_time_(bus_time),
      adapter_(config, clock_),
      corrupt_fault_(serial.reply_corrupted, serial.seed * 2 + 1),
      drop_fault_(serial.reply_dropped, serial.seed * 2 + 2),
      search_corrupt_fault_(serial.search_reply_corrupted, serial.seed * 2 + 3) {
    adapter_.set_shorted(serial_.shorted);
    sessions_.emplace_back();
    power_up(0, 0);
}

void Chip::power_up(int64_t now_us, int64_t ideal_now_us) {
    rate_ = POWER_ON_RATE;
    calibrated_ = false;
    answering_ = false;
    mode_ = Mode::Command;
    check_ = false;
    accelerator_ = false;
    armed_ = false;
    speed_ = Speed::Standard;
    values_.fill(POWER_ON_VALUE);
    held_ = Held{};
    real_.clear(now_us);
    ideal_.clear(ideal_now_us);
}

void Chip::plug_in(int64_t now_us) {
    unplug_at_ = NEVER;
    replies_.clear();
    power_up(now_us, ideal_last_us_);
}

void Chip::lose_power(int64_t now_us) {
    cut_replies_after(now_us);
    awake_from_us_ = NEVER;
}

void Chip::power_on(int64_t now_us) {
    ++session().power_ups;
    power_up(now_us, ideal_last_us_);
    awake_from_us_ = now_us + serial_.power_up_ms * 1000;
}

void Chip::receive(uint8_t byte, int64_t at_us, HostRate host) {
    bool low_rate_reset = byte == MASTER_RESET_BYTE && host.below(rate_);
    bool calibrates_low = low_rate_reset && !calibrated_ &&
                          serial_.uncalibrated_low_rate == UncalibratedLowRate::Calibration;
    bool reset = low_rate_reset && !calibrates_low;
    bool garbled = !low_rate_reset && !host.is(rate_);
    int sent_at = low_rate_reset ? std::min(host.now, host.before) : garbled ? host.now : rate_;
    int64_t character = character_us(sent_at);
    int64_t arrival = real_.arrive(at_us, modelled(character));
    bool present = serial_.chip && arrival < unplug_at_ && arrival >= awake_from_us_;
    if (present && reset) {
        master_reset(at_us, arrival, character);
        return;
    }
    if (session_first_us_ < 0) session_first_us_ = at_us;
    Figures &figures = session();
    ++figures.bytes_in;
    figures.uart_us += character;
    note_real(arrival);
    if (!present) {
        ++figures.ignored;
        return;
    }
    if (garbled) {
        ++figures.garbled;
        byte = static_cast<uint8_t>((byte ^ GARBLE_IN) & ~GARBLE_IN_CLEAR);
    }
    if (!calibrated_) {
        if (!calibrates_low && (garbled || byte != CALIBRATION_BYTE)) {
            ++figures.ignored;
            return;
        }
        calibrate(arrival, ideal_.arrive(ideal_.room_at() - character, character));
        return;
    }
    if (!answering_) {
        ++figures.ignored;
        return;
    }
    // A byte is lost when the buffer is full, and, while a pull-up or pulse
    // waits to be terminated, unless it terminates it.
    if (real_.full(arrival) || (held_.active && byte != TERMINATE_PULSE)) {
        ++figures.lost;
        return;
    }
    // The ideal host sends the byte so that it arrives as soon as the buffer has room.
    int64_t ideal_arrival = ideal_.arrive(ideal_.room_at() - character, character);
    note_ideal(ideal_arrival);
    parse(byte, arrival, ideal_arrival);
}

// Replies not yet sent by then are never sent.
void Chip::cut_replies_after(int64_t at_us) {
    while (!replies_.empty() && replies_.back().at_us > at_us) {
        replies_.pop_back();
        --session().bytes_out;
    }
}

void Chip::master_reset(int64_t at_us, int64_t arrival_us, int64_t character_us) {
    // Replies not yet sent are cut off, and whatever the chip was doing ends.
    cut_replies_after(arrival_us);
    if (!unplug_done_ && serial_.unplug_after_detections > 0 && detections_ >= serial_.unplug_after_detections) {
        unplug_done_ = true;
        unplug_at_ = arrival_us;
    }
    open_session(at_us);
    ++session().bytes_in;
    session().uart_us += character_us;
    ++session().master_resets;
    note_real(arrival_us);
    // The ideal host sends a master reset once every reply has come.
    int64_t ideal_arrival = ideal_.arrive(ideal_last_us_, character_us);
    note_ideal(ideal_arrival);
    power_up(arrival_us, ideal_arrival);
}

void Chip::calibrate(int64_t arrival_us, int64_t ideal_arrival_us) {
    calibrated_ = true;
    ++detections_;
    ++session().detections;
    note_ideal(ideal_arrival_us);
    clock_.move_to(arrival_us);
    // One detection is one opening of the adapter: the next pass of its
    // devices, unless the adapter is away for it.
    answering_ = adapter_.open();
}

void Chip::parse(uint8_t byte, int64_t arrival_us, int64_t ideal_arrival_us) {
    clock_.move_to(real_.start(arrival_us));
    if (mode_ == Mode::Data) {
        if (check_) {
            // E3 then a byte other than E3: command mode, and that byte is a command.
            check_ = false;
            if (byte != COMMAND_MODE) {
                mode_ = Mode::Command;
                command(byte, arrival_us, ideal_arrival_us);
                return;
            }
        } else if (byte == COMMAND_MODE) {
            check_ = true;
            return;
        }
        perform(data_byte(byte), arrival_us, ideal_arrival_us);
        return;
    }
    command(byte, arrival_us, ideal_arrival_us);
}

void Chip::command(uint8_t byte, int64_t arrival_us, int64_t ideal_arrival_us) {
    auto speed_of = [](uint8_t code) {
        int ss = (code & SPEED_FIELD) >> SPEED_SHIFT;
        return ss == 1 ? Speed::Flexible : ss == 2 ? Speed::Overdrive : Speed::Standard;
    };
    if (byte == DATA_MODE) {
        mode_ = Mode::Data;
        return;
    }
    if (byte == COMMAND_MODE) return;
    if (byte == TERMINATE_PULSE) {
        terminate(arrival_us, ideal_arrival_us);
        return;
    }
    Work work;
    if (PARAMETER.matches(byte)) {
        if (!parameter(byte, work)) {
            ++session().ignored;
            return;
        }
    } else if (SINGLE_BIT.matches(byte)) {
        speed_ = speed_of(byte);
        work = single_bit(byte);
    } else if (SEARCH_MODE.matches(byte)) {
        speed_ = speed_of(byte);
        accelerator_ = (byte & ACCELERATOR_ON) != 0;
        return;
    } else if (BUS_RESET.matches(byte)) {
        speed_ = speed_of(byte);
        work = bus_reset();
    } else if (PULSE.matches(byte)) {
        work = pulse(byte);
    } else {
        ++session().ignored;
        return;
    }
    perform(work, arrival_us, ideal_arrival_us);
}

Chip::Work Chip::data_byte(uint8_t byte) {
    Work work;
    work.replies = true;
    if (accelerator_) {
        work.us = ACCELERATOR_SLOTS * slot_us();
        work.reply = accelerate(byte);
        work.search_reply = true;
    } else {
        work.us = DATA_SLOTS * slot_us();
        work.reply = adapter_.touch_byte(byte);
    }
    if (armed_) add_hold(work, SPUD, PULLUP_END_REPLY);
    return work;
}

Chip::Work Chip::single_bit(uint8_t byte) {
    int sampled = adapter_.touch_bit((byte & BIT_VALUE) != 0 ? 1 : 0);
    Work work;
    work.us = slot_us();
    work.replies = true;
    work.reply = static_cast<uint8_t>((byte & ECHO_BITS) | (sampled != 0 ? BIT_SAMPLED : 0));
    if ((byte & BIT_PULLUP) != 0) add_hold(work, SPUD, PULLUP_END_REPLY);
    return work;
}

Chip::Work Chip::bus_reset() {
    uint8_t state = NO_PRESENCE;
    switch (adapter_.reset()) {
        case wiresim::ResetAnswer::NoPresence: break;
        case wiresim::ResetAnswer::Presence: state = PRESENCE; break;
        case wiresim::ResetAnswer::AlarmingPresence: state = ALARMING_PRESENCE; break;
        case wiresim::ResetAnswer::Shorted: state = SHORTED; break;
    }
    Work work;
    work.us = speed_ == Speed::Overdrive ? OVERDRIVE_RESET_US : RESET_US;
    work.replies = true;
    work.reply = static_cast<uint8_t>(RESET_REPLY | (adapter_.config().program_voltage ? RESET_VPP : 0) | state);
    return work;
}

Chip::Work Chip::pulse(uint8_t byte) {
    armed_ = (byte & PULSE_ARM) != 0;
    bool program = (byte & PULSE_PROGRAM) != 0;
    // The 12 V pulse programs the selected device, if there is 12 V at all.
    if (program) adapter_.program_pulse();
    Work work;
    add_hold(work, program ? PPD : SPUD, static_cast<uint8_t>(byte & ECHO_BITS));
    return work;
}

bool Chip::parameter(uint8_t byte, Work &work) {
    int code = field(byte, PARAMETER_SHIFT);
    int value = field(byte, VALUE_SHIFT);
    work.replies = true;
    if (code == 0) {
        if (value == 0) return false;  // reads a parameter that does not exist
        work.reply = static_cast<uint8_t>(values_[value] << VALUE_SHIFT);
        return true;
    }
    values_[code] = static_cast<uint8_t>(value);
    // A new rate holds from this reply on: the host hears it only once it has switched.
    if (code == RBR) rate_ = RATES[value % RATES.size()];
    work.reply = static_cast<uint8_t>(byte & WRITE_ECHO);
    return true;
}

// A pull-up (SPUD) or program pulse (PPD) after the work, ending in reply.
void Chip::add_hold(Work &work, int parameter, uint8_t reply) const {
    uint8_t value = values_[parameter];
    work.hold = value == INFINITE_VALUE ? Work::Hold::UntilTerminated : Work::Hold::Timed;
    work.hold_us = parameter == PPD ? PPD_US[value] : SPUD_US[value];
    work.hold_replies = true;
    work.hold_reply = reply;
}

void Chip::perform(const Work &work, int64_t arrival_us, int64_t ideal_arrival_us) {
    const int64_t delay = serial_.reply_delay_us;
    int64_t end = real_.start(arrival_us) + modelled(work.us);
    int64_t ideal_end = ideal_.start(ideal_arrival_us) + work.us;
    session().wire_us += work.us;
    if (work.replies) {
        end += delay;
        ideal_end += delay;
        emit(work.reply, end, ideal_end, work.search_reply);
    }
    if (work.hold == Work::Hold::UntilTerminated) {
        held_ = Held{true, work.hold_reply, end, ideal_end};
        real_.hold(NEVER);
        ideal_.hold(NEVER);
        return;
    }
    if (work.hold == Work::Hold::Timed) {
        session().wire_us += work.hold_us;
        end += modelled(work.hold_us) + delay;
        ideal_end += work.hold_us + delay;
        emit(work.hold_reply, end, ideal_end);
    }
    real_.hold(end);
    ideal_.hold(ideal_end);
    note_real(end);
    note_ideal(ideal_end);
}

void Chip::terminate(int64_t arrival_us, int64_t ideal_arrival_us) {
    if (!held_.active) return;
    held_.active = false;
    const int64_t delay = serial_.reply_delay_us;
    int64_t end = std::max(held_.from_us, arrival_us);
    int64_t ideal_end = std::max(held_.ideal_from_us, ideal_arrival_us);
    session().wire_us += end - held_.from_us;
    real_.release(end + delay);
    ideal_.release(ideal_end + delay);
    emit(held_.reply, end + delay, ideal_end + delay);
    note_real(end + delay);
}

void Chip::emit(uint8_t byte, int64_t ready_us, int64_t ideal_ready_us, bool search_reply) {
    ++replies_made_;
    Figures &figures = session();
    int64_t character = character_us(rate_);
    note_ideal(ideal_.send(ideal_ready_us, character));
    bool dropped = drop_fault_.next();
    uint8_t corruption = corrupt_fault_.next() ? CORRUPTION : 0;
    if (search_reply && search_corrupt_fault_.next()) corruption ^= SEARCH_CORRUPTION;
    if (dropped) {
        ++figures.dropped;
        unplug_after_reply(ready_us);
        return;
    }
    int64_t at = real_.send(ready_us, modelled(character));
    if (at > unplug_at_) return;  // made after a fault unplugged the chip
    figures.uart_us += character;
    if (corruption != 0) {
        ++figures.corrupted;
        byte ^= corruption;
    }
    replies_.push_back(Reply{byte, at, rate_});
    ++figures.bytes_out;
    note_real(at);
    unplug_after_reply(at);
}

void Chip::unplug_after_reply(int64_t at_us) {
    if (unplug_done_ || serial_.unplug_after_replies == 0 || replies_made_ < serial_.unplug_after_replies) return;
    unplug_done_ = true;
    unplug_at_ = at_us;
}

std::vector<Reply> Chip::take_replies(int64_t now_us) {
    std::vector<Reply> due;
    while (!replies_.empty() && replies_.front().at_us <= now_us) {
        due.push_back(replies_.front());
        replies_.pop_front();
    }
    return due;
}

int64_t Chip::next_reply_us() const { return replies_.empty() ? NEVER : replies_.front().at_us; }

bool Chip::unplugged_by(int64_t now_us) const { return unplug_at_ <= now_us && replies_.empty(); }

Figures Chip::totals() const {
    Figures sum;
    for (const Figures &figures : sessions_) sum.add(figures);
    return sum;
}

void Chip::open_session(int64_t at_us) {
    sessions_.emplace_back();
    session_first_us_ = at_us;
    session_last_us_ = at_us;
    ideal_first_us_ = ideal_last_us_;
}

void Chip::note_real(int64_t at_us) {
    session_last_us_ = std::max(session_last_us_, at_us);
    session().span_us = session_last_us_ - session_first_us_;
}

void Chip::note_ideal(int64_t at_us) {
    ideal_last_us_ = std::max(ideal_last_us_, at_us);
    session().ideal_us = ideal_last_us_ - ideal_first_us_;
}

// Four ROM positions of a search: at each the chip reads the bit and its
// complement and writes the direction: the bit where the devices agree, the
// host's choice where they disagree, 1 where none answered. The reply has the
// direction in the odd bits and 1 for a disagreement or no answer in the even.
uint8_t Chip::accelerate(uint8_t choices) {
    uint8_t reply = 0;
    for (int position = 0; position < 4; position++) {
        int choice = (choices >> (2 * position + 1)) & 1;
        int bit = adapter_.touch_bit(1);
        int complement = adapter_.touch_bit(1);
        int direction = bit != complement ? bit : (bit == 0 ? choice : 1);
        int discrepancy = bit == complement ? 1 : 0;
        adapter_.touch_bit(direction);
        reply = static_cast<uint8_t>(reply | (direction << (2 * position + 1)) | (discrepancy << (2 * position)));
    }
    return reply;
}

// Standard and overdrive slots are fixed; a flexible slot grows by a
// microsecond per value code of the write-1 low time and of the sample
// offset (8-15 us, 3-10 us): 60 to 74 us.
int64_t Chip::slot_us() const {
    switch (speed_) {
        case Speed::Overdrive: return OVERDRIVE_SLOT_US;
        case Speed::Flexible: return SLOT_US + values_[W1LT] + values_[DSO];
        case Speed::Standard: break;
    }
    return SLOT_US;
}

}  // namespace emulator
