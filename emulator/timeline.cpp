/*
 * Times bytes, work and replies by taking the later of the request and the moment the UART or chip
 * is free, then adding the duration. perform queues work behind ends_[1]; an open-ended hold parks
 * NEVER there until terminate puts a real time in its place.
 */
#include "emulator/timeline.h"

#include <algorithm>

namespace emulator {

void Timeline::clear(int64_t now_us) {
    uart_in_ = now_us;
    uart_out_ = now_us;
    ends_ = {now_us, now_us};
}

int64_t Timeline::arrive(int64_t at_us, int64_t character_us) {
    uart_in_ = std::max(at_us, uart_in_) + modelled(character_us);
    return uart_in_;
}

int64_t Timeline::start(int64_t arrival_us) const { return std::max(arrival_us, ends_[1]); }

void Timeline::hold(int64_t end_us) {
    // The newer end becomes the older, which full() and room_at() test: ends 100 and 200 followed
    // by 300 become 200 and 300.
    ends_[0] = ends_[1];
    ends_[1] = end_us;
}

Timeline::Ready Timeline::perform(const Work &work, int64_t arrival_us, int64_t delay_us, Figures &session) {
    Ready ready;
    int64_t end = start(arrival_us) + modelled(work.us);
    if (work.replies) {
        end += delay_us;
        ready.reply_us = end;
    }
    // No end is known yet, so the session's span is left for terminate to note.
    if (work.hold == Work::Hold::UntilTerminated) {
        held_from_us_ = end;
        hold(NEVER);
        return ready;
    }
    if (work.hold == Work::Hold::Timed) {
        end += modelled(work.hold_us) + delay_us;
        ready.hold_reply_us = end;
    }
    hold(end);
    note(end, session);
    return ready;
}

Timeline::Released Timeline::terminate(int64_t arrival_us, int64_t delay_us, Figures &session) {
    int64_t end = std::max(held_from_us_, arrival_us);
    Released released{end - held_from_us_, end + delay_us};
    ends_[1] = released.reply_us;
    note(released.reply_us, session);
    return released;
}

int64_t Timeline::send(int64_t ready_us, int64_t character_us) {
    uart_out_ = std::max(ready_us, uart_out_) + modelled(character_us);
    return uart_out_;
}

void Timeline::note(int64_t at_us, Figures &session) {
    last_us_ = std::max(last_us_, at_us);
    session.*span_ = last_us_ - first_us_;
}

}  // namespace emulator
