// One host's timeline of the chip: its two UARTs, its buffer of one byte at
// work and one waiting, a pull-up or pulse held until terminated, and the
// span of a session. The chip runs the same work on two of them: the real
// host's, whose bytes come when it wrote them (with no modelled time when bus
// time is off), and the ideal host's, which sends every byte just as the
// buffer has room and never waits, for the least time the work can take.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "emulator/decoder.h"
#include "emulator/figures.h"

namespace emulator {

constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();

class Timeline {
public:
    // modelled false: UART and 1-Wire time take none. span: the figure the
    // session's span goes to.
    Timeline(bool modelled, int64_t Figures::*span) : modelled_(modelled), span_(span) {}

    // The state of power-up at now_us: UARTs and buffer idle.
    void clear(int64_t now_us);

    // A byte written at at_us reaches the chip at the returned time, one
    // character after that at the earliest, and not before the previous one has.
    int64_t arrive(int64_t at_us, int64_t character_us);
    // A byte written so that it arrives as soon as the buffer has room.
    int64_t arrive_at_room(int64_t character_us) { return arrive(room_at() - character_us, character_us); }
    // Two reply-producing bytes are held at that time: an arriving byte is lost.
    bool full(int64_t arrival_us) const { return ends_[0] > arrival_us; }
    // The earliest arrival that finds room in the buffer.
    int64_t room_at() const { return ends_[0]; }
    // When work arriving then starts.
    int64_t start(int64_t arrival_us) const;

    // When the replies of work arriving then are ready to be sent: its own,
    // and at the end of a timed hold, its hold's.
    struct Ready {
        int64_t reply_us = 0;
        int64_t hold_reply_us = 0;
    };
    // Runs the work arriving then, noting its end in session; every reply
    // comes delay_us later.
    Ready perform(const Work &work, int64_t arrival_us, int64_t delay_us, Figures &session);
    // A terminate byte arriving then ends the hold held (no earlier than the
    // hold began): how long it was held, and when its reply is ready, noted.
    struct Released {
        int64_t held_us = 0;
        int64_t reply_us = 0;
    };
    Released terminate(int64_t arrival_us, int64_t delay_us, Figures &session);
    // A reply ready at ready_us reaches the host at the returned time.
    int64_t send(int64_t ready_us, int64_t character_us);

    // A session begins at first_us; its span, in session's figure, runs to
    // the latest time noted.
    void begin_session(int64_t first_us) { first_us_ = last_us_ = first_us; }
    bool in_session() const { return first_us_ >= 0; }
    void note(int64_t at_us, Figures &session);
    int64_t last_us() const { return last_us_; }

private:
    int64_t modelled(int64_t us) const { return modelled_ ? us : 0; }
    // Records the end of a reply-producing byte's work (NEVER: until terminated).
    void hold(int64_t end_us);

    bool modelled_;
    int64_t Figures::*span_;
    int64_t uart_in_ = 0;
    int64_t uart_out_ = 0;
    std::array<int64_t, 2> ends_{};  // the last two reply-producing bytes' ends: older, newer
    int64_t held_from_us_ = 0;
    int64_t first_us_ = -1;
    int64_t last_us_ = 0;
};

}  // namespace emulator
