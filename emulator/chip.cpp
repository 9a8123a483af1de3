#include "emulator/chip.h"

#include <algorithm>

#include "emulator/chip_codes.h"

namespace emulator {
namespace {

int64_t character_us(int rate) {
    if (rate <= 0) return 0;
    return (CHARACTER_BITS * 1'000'000 + rate / 2) / rate;
}

uint8_t bus_state(devices::ResetAnswer answer) {
    switch (answer) {
        case devices::ResetAnswer::NoPresence: break;
        case devices::ResetAnswer::Presence: return PRESENCE;
        case devices::ResetAnswer::AlarmingPresence: return ALARMING_PRESENCE;
        case devices::ResetAnswer::Shorted: return SHORTED;
    }
    return NO_PRESENCE;
}

}  // namespace

uint8_t heard_by_host(const Reply &reply, HostRate host) {
    return host.is(reply.rate) ? reply.byte : static_cast<uint8_t>(reply.byte ^ GARBLE_OUT);
}

Chip::Chip(const devices::AdapterConfig &config, const SerialConfig &serial, bool bus_time)
    : serial_(serial),
      adapter_(config, clock_),
      faults_(serial),
      real_(bus_time, &Figures::span_us),
      ideal_(true, &Figures::ideal_us) {
    adapter_.set_shorted(serial_.shorted);
    sessions_.emplace_back();
    ideal_.begin_session(0);
    power_up(0, 0);
}

void Chip::power_up(int64_t now_us, int64_t ideal_now_us) {
    decoder_.power_up();
    calibrated_ = false;
    answering_ = false;
    held_ = Held{};
    real_.clear(now_us);
    ideal_.clear(ideal_now_us);
}

void Chip::plug_in(int64_t now_us) {
    unplug_at_ = NEVER;
    replies_.clear();
    power_up(now_us, ideal_.last_us());
}

void Chip::lose_power(int64_t now_us) {
    cut_replies_after(now_us);
    awake_from_us_ = NEVER;
}

void Chip::power_on(int64_t now_us) {
    ++session().power_ups;
    power_up(now_us, ideal_.last_us());
    awake_from_us_ = now_us + serial_.power_up_ms * 1000;
}

void Chip::receive(uint8_t byte, int64_t at_us, HostRate host) {
    const int chip_rate = decoder_.rate();
    bool low_rate_reset = byte == MASTER_RESET_BYTE && host.below(chip_rate);
    bool calibrates_low = low_rate_reset && !calibrated_ &&
                          serial_.uncalibrated_low_rate == UncalibratedLowRate::Calibration;
    bool reset = low_rate_reset && !calibrates_low;
    bool garbled = !low_rate_reset && !host.is(chip_rate);
    int sent_at = low_rate_reset ? std::min(host.now, host.before) : garbled ? host.now : chip_rate;
    int64_t character = character_us(sent_at);
    int64_t arrival = real_.arrive(at_us, character);
    bool present = serial_.chip && arrival < unplug_at_ && arrival >= awake_from_us_;
    if (present && reset) {
        master_reset(at_us, arrival, character);
        // A chip of the other reading of its timing rule: the slow reset
        // byte is its calibration, and the C1 that follows a 1-Wire reset.
        if (serial_.reset_byte_calibrates) calibrate({arrival, ideal_.last_us()});
        return;
    }
    if (!real_.in_session()) real_.begin_session(at_us);
    Figures &figures = session();
    ++figures.bytes_in;
    figures.uart_us += character;
    real_.note(arrival, figures);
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
        calibrate({arrival, ideal_.arrive_at_room(character)});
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
    int64_t ideal_arrival = ideal_.arrive_at_room(character);
    ideal_.note(ideal_arrival, figures);
    take(byte, {arrival, ideal_arrival});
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
    Figures &figures = session();
    ++figures.bytes_in;
    figures.uart_us += character_us;
    ++figures.master_resets;
    real_.note(arrival_us, figures);
    // The ideal host sends a master reset once every reply has come.
    int64_t ideal_arrival = ideal_.arrive(ideal_.last_us(), character_us);
    ideal_.note(ideal_arrival, figures);
    power_up(arrival_us, ideal_arrival);
}

void Chip::calibrate(HostTimes arrival) {
    calibrated_ = true;
    ++detections_;
    ++session().detections;
    ideal_.note(arrival.ideal, session());
    clock_.move_to(arrival.real);
    // One detection is one opening of the adapter: the next pass of its
    // devices, unless the adapter is away for it.
    answering_ = adapter_.open();
}

// A byte the calibrated chip takes: decoded, done on the bus when the work
// starts, and scheduled.
void Chip::take(uint8_t byte, HostTimes arrival) {
    clock_.move_to(real_.start(arrival.real));
    Step step = decoder_.decode(byte);
    switch (step.kind) {
        case Step::Kind::Nothing: break;
        case Step::Kind::Ignored: ++session().ignored; break;
        case Step::Kind::Terminate: terminate(arrival); break;
        case Step::Kind::Perform:
            act(step.work);
            perform(step.work, arrival);
            break;
    }
}

// The work's action on the adapter's bus, with what the line showed put
// into its reply.
void Chip::act(Work &work) {
    switch (work.bus) {
        case Work::Bus::None: break;
        case Work::Bus::Byte: work.reply = adapter_.touch_byte(work.value); break;
        case Work::Bus::Bit:
            if (adapter_.touch_bit(work.value) != 0) work.reply |= BIT_SAMPLED;
            break;
        case Work::Bus::Search: work.reply = accelerate(work.value); break;
        case Work::Bus::Reset: {
            uint8_t vpp = adapter_.config().program_voltage ? RESET_VPP : 0;
            work.reply = static_cast<uint8_t>(work.reply | vpp | bus_state(adapter_.reset()));
            break;
        }
        case Work::Bus::ProgramPulse: adapter_.program_pulse(); break;
    }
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

void Chip::perform(const Work &work, HostTimes arrival) {
    const int64_t delay = serial_.reply_delay_us;
    Timeline::Ready real = real_.perform(work, arrival.real, delay, session());
    Timeline::Ready ideal = ideal_.perform(work, arrival.ideal, delay, session());
    session().wire_us += work.us;
    if (work.replies) emit(work.reply, {real.reply_us, ideal.reply_us}, work.search_reply);
    if (work.hold == Work::Hold::UntilTerminated) {
        held_ = Held{true, work.hold_reply};
    } else if (work.hold == Work::Hold::Timed) {
        session().wire_us += work.hold_us;
        emit(work.hold_reply, {real.hold_reply_us, ideal.hold_reply_us});
    }
}

void Chip::terminate(HostTimes arrival) {
    if (!held_.active) return;
    held_.active = false;
    const int64_t delay = serial_.reply_delay_us;
    Timeline::Released real = real_.terminate(arrival.real, delay, session());
    Timeline::Released ideal = ideal_.terminate(arrival.ideal, delay, session());
    session().wire_us += real.held_us;
    emit(held_.reply, {real.reply_us, ideal.reply_us});
}

// A reply made: sent on both timelines, unless the serial side's faults drop
// it or spoil it on the way to the real host.
void Chip::emit(uint8_t byte, HostTimes ready, bool search_reply) {
    ++replies_made_;
    Figures &figures = session();
    const int chip_rate = decoder_.rate();
    int64_t character = character_us(chip_rate);
    ideal_.note(ideal_.send(ready.ideal, character), figures);
    ReplyFaults::Verdict verdict = faults_.next(search_reply);
    if (verdict.dropped) {
        ++figures.dropped;
        unplug_after_reply(ready.real);
        return;
    }
    int64_t at = real_.send(ready.real, character);
    if (at > unplug_at_) return;  // made after a fault unplugged the chip
    figures.uart_us += character;
    if (verdict.corruption != 0) {
        ++figures.corrupted;
        byte ^= verdict.corruption;
    }
    replies_.push_back(Reply{byte, at, chip_rate});
    ++figures.bytes_out;
    real_.note(at, figures);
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
    real_.begin_session(at_us);
    ideal_.begin_session(ideal_.last_us());
}

}  // namespace emulator
