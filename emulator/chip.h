// The serial adapter chip as a state machine over bytes: host bytes go in
// with the time the host wrote them and the rate it wrote them at; reply
// bytes come out with the time they reach the host. Behind it is one
// simulated adapter with its bus and devices. No terminal, no clock of its
// own: the times it is given are its clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "devices/adapter.h"
#include "devices/clock.h"
#include "devices/config.h"
#include "devices/fault.h"
#include "emulator/serial_config.h"

namespace emulator {

constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();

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

// Figures of one session (from a master reset to the next) or of all.
struct Figures {
    int64_t bytes_in = 0;       // bytes the host sent
    int64_t bytes_out = 0;      // reply bytes the chip sent
    int64_t lost = 0;           // bytes that arrived while the chip's buffer was full
    int64_t garbled = 0;        // bytes sent at another rate than the chip's
    int64_t ignored = 0;        // bytes the chip did nothing with (not calibrated, no command, not answering)
    int64_t dropped = 0;        // reply bytes a fault dropped
    int64_t corrupted = 0;      // reply bytes a fault corrupted
    int64_t master_resets = 0;
    int64_t detections = 0;     // calibrations, each one opening of the adapter
    int64_t power_ups = 0;      // times the port's lines rose again and powered the chip up
    int64_t uart_us = 0;        // modelled UART time of every byte, both ways
    int64_t wire_us = 0;        // modelled 1-Wire time of what the chip did
    int64_t ideal_us = 0;       // the same bytes from a host that sends each as early as the buffer allows, no waits
    int64_t span_us = 0;        // from the first byte written to the last reply or byte

    void add(const Figures &other);
};

// Every figure with its name, in the order they are printed.
struct FigureField {
    const char *name;
    int64_t Figures::*value;
};
inline constexpr FigureField FIGURE_FIELDS[] = {
    {"bytes_in", &Figures::bytes_in},       {"bytes_out", &Figures::bytes_out},
    {"lost", &Figures::lost},               {"garbled", &Figures::garbled},
    {"ignored", &Figures::ignored},         {"dropped", &Figures::dropped},
    {"corrupted", &Figures::corrupted},     {"master_resets", &Figures::master_resets},
    {"detections", &Figures::detections},   {"power_ups", &Figures::power_ups},
    {"uart_us", &Figures::uart_us},         {"wire_us", &Figures::wire_us},
    {"ideal_us", &Figures::ideal_us},       {"span_us", &Figures::span_us},
};

class Chip {
public:
    // bus_time false: no UART or 1-Wire time, replies come at once and no
    // byte is lost to timing (the figures still count the modelled time).
    Chip(const wiresim::AdapterConfig &config, const SerialConfig &serial, bool bus_time);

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

    wiresim::Adapter &adapter() { return adapter_; }
    int rate() const { return rate_; }
    bool calibrated() const { return calibrated_; }
    bool data_mode() const { return mode_ == Mode::Data; }

private:
    enum class Mode { Command, Data };
    enum class Speed { Standard, Flexible, Overdrive };

    // The device models' clock: the modelled time of the bus action at hand.
    class ActionClock : public wiresim::Clock {
    public:
        int64_t now_us() override { return now_; }
        void sleep_us(int64_t us) override { now_ += us; }
        void move_to(int64_t us) {
            if (us > now_) now_ = us;
        }

    private:
        int64_t now_ = 0;
    };

    // One timeline of the chip's UARTs and its buffer of one byte executing
    // and one waiting. The chip keeps two: the real one, and the ideal host's.
    class Timeline {
    public:
        void clear(int64_t now_us);
        // A byte written at at_us reaches the chip at the returned time.
        int64_t arrive(int64_t at_us, int64_t character_us);
        // Two reply-producing bytes are held at that time: an arriving byte is lost.
        bool full(int64_t arrival_us) const { return ends_[0] > arrival_us; }
        // The earliest arrival that finds room in the buffer.
        int64_t room_at() const { return ends_[0]; }
        // When work arriving then starts; record its end (NEVER: until TERMINATE_PULSE).
        int64_t start(int64_t arrival_us) const;
        void hold(int64_t end_us);
        void release(int64_t end_us) { ends_[1] = end_us; }
        // A reply ready at ready_us reaches the host at the returned time.
        int64_t send(int64_t ready_us, int64_t character_us);

    private:
        int64_t uart_in_ = 0;
        int64_t uart_out_ = 0;
        std::array<int64_t, 2> ends_{};  // the last two reply-producing bytes' ends: older, newer
    };

    // What one byte makes the chip do, in modelled time: work on the bus,
    // perhaps a reply, then perhaps a pull-up or pulse with a reply at its end.
    struct Work {
        int64_t us = 0;
        bool replies = false;
        uint8_t reply = 0;
        bool search_reply = false;  // the reply is a search accelerator byte's
        enum class Hold { None, Timed, UntilTerminated } hold = Hold::None;
        int64_t hold_us = 0;
        bool hold_replies = false;
        uint8_t hold_reply = 0;
    };
    // A pull-up or pulse waiting for TERMINATE_PULSE.
    struct Held {
        bool active = false;
        uint8_t reply = 0;
        int64_t from_us = 0;
        int64_t ideal_from_us = 0;
    };

    void power_up(int64_t now_us, int64_t ideal_now_us);
    void master_reset(int64_t at_us, int64_t arrival_us, int64_t character_us);
    void calibrate(int64_t arrival_us, int64_t ideal_arrival_us);
    void parse(uint8_t byte, int64_t arrival_us, int64_t ideal_arrival_us);
    void command(uint8_t byte, int64_t arrival_us, int64_t ideal_arrival_us);
    Work data_byte(uint8_t byte);
    Work single_bit(uint8_t byte);
    Work bus_reset();
    Work pulse(uint8_t byte);
    bool parameter(uint8_t byte, Work &work);
    void add_hold(Work &work, int parameter, uint8_t reply) const;
    void terminate(int64_t arrival_us, int64_t ideal_arrival_us);
    void perform(const Work &work, int64_t arrival_us, int64_t ideal_arrival_us);
    void emit(uint8_t byte, int64_t ready_us, int64_t ideal_ready_us, bool search_reply = false);
    void cut_replies_after(int64_t at_us);
    void unplug_after_reply(int64_t at_us);
    void open_session(int64_t at_us);
    void note_real(int64_t at_us);
    void note_ideal(int64_t at_us);

    uint8_t accelerate(uint8_t choices);
    int64_t slot_us() const;
    int64_t modelled(int64_t us) const { return bus_time_ ? us : 0; }
    Figures &session() { return sessions_.back(); }

    SerialConfig serial_;
    bool bus_time_;
    ActionClock clock_;
    wiresim::Adapter adapter_;
    wiresim::FaultTrigger corrupt_fault_;
    wiresim::FaultTrigger drop_fault_;
    wiresim::FaultTrigger search_corrupt_fault_;

    // The chip's state, as power-up leaves it.
    int rate_ = 9600;
    bool calibrated_ = false;
    bool answering_ = false;  // this opening of the adapter found it plugged in
    Mode mode_ = Mode::Command;
    bool check_ = false;      // data mode: an E3 came, the next byte decides
    bool accelerator_ = false;
    bool armed_ = false;
    Speed speed_ = Speed::Standard;
    std::array<uint8_t, 8> values_{};  // value code of every parameter
    Held held_;

    Timeline real_;
    Timeline ideal_;
    std::deque<Reply> replies_;

    // The chip hears bytes arriving from then on (NEVER: it has no power).
    int64_t awake_from_us_ = 0;

    // Serial-side unplugging: once, at the first cause.
    int64_t unplug_at_ = NEVER;
    bool unplug_done_ = false;
    int64_t detections_ = 0;
    int64_t replies_made_ = 0;

    std::vector<Figures> sessions_;
    int64_t session_first_us_ = -1;
    int64_t session_last_us_ = 0;
    int64_t ideal_first_us_ = 0;
    int64_t ideal_last_us_ = 0;
};

}  // namespace emulator
