// The serial adapter chip as a state machine over bytes: host bytes go in
// with the time the host wrote them and the rate it wrote them at; reply
// bytes come out with the time they reach the host. Behind it is one
// simulated adapter with its bus and devices. No terminal, no clock of its
// own: the times it is given are its clock.
//
// The chip is split by job: its UART front (rates, master resets, power and
// calibration) is here; the decoder turns each byte it takes into work; the
// work is done on the adapter's bus and scheduled on two timelines, the real
// host's and the ideal host's; every reply passes the serial side's faults;
// and each session's figures are kept.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "devices/adapter.h"
#include "devices/clock.h"
#include "devices/config.h"
#include "emulator/decoder.h"
#include "emulator/figures.h"
#include "emulator/reply_faults.h"
#include "emulator/serial_config.h"
#include "emulator/timeline.h"

namespace emulator {

// The host's rate as last seen on the terminal: the sample just taken and the
// one before. A byte counts as sent at either, so a rate change that races
// with the sampling cannot garble a byte sent after it.
struct HostRate {
    int now = 9600;
    int before = 9600;

    static HostRate steady(int rate) { return HostRate{rate, rate}; }
    bool is(int rate) const { return now == rate || before == rate; }
    bool below(int rate) const { return now < rate || before < rate; }
};

// A reply byte, the time its stop bit reaches the host, and the rate the chip
// sent it at.
struct Reply {
    uint8_t byte;
    int64_t at_us;
    int rate;
};

// What the host hears of a reply: the byte, or garbage when the host listens
// at another rate.
uint8_t heard_by_host(const Reply &reply, HostRate host);

class Chip {
public:
    // bus_time false: no UART or 1-Wire time, replies come at once and no
    // byte is lost to timing (the figures still count the modelled time).
    Chip(const devices::AdapterConfig &config, const SerialConfig &serial, bool bus_time);

    // A byte the host wrote at at_us; it reaches the chip one character after
    // that at the earliest, and not before the previous one has.
    void receive(uint8_t byte, int64_t at_us, HostRate host);
    // Removes and returns the replies that reach the host by now_us, in order.
    std::vector<Reply> take_replies(int64_t now_us);
    // When the next reply reaches the host; NEVER when none is waiting.
    int64_t next_reply_us() const;

    // True once a serial-side fault has unplugged the chip by now_us and every
    // reply made before has been taken: the terminal should hang up.
    bool unplugged_by(int64_t now_us) const;
    // True from a serial-side fault that unplugs the chip, at a byte still
    // on its way or already, until it is plugged in again.
    bool unplug_coming() const { return unplug_at_ != NEVER; }
    // Plugs it in again at now_us: the state of power-up.
    void plug_in(int64_t now_us);
    // A chip powered by the port's lines: they drop at now_us, cutting off
    // the replies not yet sent, and the chip hears nothing until they rise.
    void lose_power(int64_t now_us);
    // They rise at now_us: the state of power-up, deaf to every byte for the
    // adapter's power_up_ms. Replies sent before the drop still come.
    void power_on(int64_t now_us);

    // The figures of every session so far, the first one being what came
    // before the first master reset; and their sum.
    const std::vector<Figures> &sessions() const { return sessions_; }
    Figures totals() const;

    devices::Adapter &adapter() { return adapter_; }
    int rate() const { return decoder_.rate(); }
    bool calibrated() const { return calibrated_; }
    bool data_mode() const { return decoder_.data_mode(); }

private:
    // The device models' clock: the modelled time of the bus action at hand.
    class ActionClock : public devices::Clock {
    public:
        int64_t now_us() override { return now_; }
        void sleep_us(int64_t us) override { now_ += us; }
        void move_to(int64_t us) {
            if (us > now_) now_ = us;
        }

    private:
        int64_t now_ = 0;
    };

    // A moment of one byte's life on the real host's timeline and on the
    // ideal host's.
    struct HostTimes {
        int64_t real;
        int64_t ideal;
    };
    // A pull-up or pulse waiting for TERMINATE_PULSE, and its reply.
    struct Held {
        bool active = false;
        uint8_t reply = 0;
    };

    void power_up(int64_t now_us, int64_t ideal_now_us);
    void master_reset(int64_t at_us, int64_t arrival_us, int64_t character_us);
    void calibrate(HostTimes arrival);
    void take(uint8_t byte, HostTimes arrival);
    void act(Work &work);
    uint8_t accelerate(uint8_t choices);
    void perform(const Work &work, HostTimes arrival);
    void terminate(HostTimes arrival);
    void emit(uint8_t byte, HostTimes ready, bool search_reply = false);
    void cut_replies_after(int64_t at_us);
    void unplug_after_reply(int64_t at_us);
    void open_session(int64_t at_us);
    Figures &session() { return sessions_.back(); }

    SerialConfig serial_;
    ActionClock clock_;
    devices::Adapter adapter_;
    Decoder decoder_;
    ReplyFaults faults_;
    Timeline real_;
    Timeline ideal_;

    // The chip's state beyond the decoder's, as power-up leaves it.
    bool calibrated_ = false;
    bool answering_ = false;  // this opening of the adapter found it plugged in
    Held held_;

    std::deque<Reply> replies_;

    // The chip hears bytes arriving from then on (NEVER: it has no power).
    int64_t awake_from_us_ = 0;

    // Serial-side unplugging: once, at the first cause.
    int64_t unplug_at_ = NEVER;
    bool unplug_done_ = false;
    int64_t detections_ = 0;
    int64_t replies_made_ = 0;

    std::vector<Figures> sessions_;
};

}  // namespace emulator
