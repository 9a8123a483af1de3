// The 1-Wire master line of the serial adapter chip, over a byte port: set-up
// and detection on links that hold replies back, the host rate and pacing
// chosen for the link, command and data mode, blocks, search passes with the
// chip's search accelerator, strong pull-up and program pulse, and the way
// back into step after a fault.
//
// A line outlives its driver sessions: the device stays open between them,
// so that an adapter that draws its power from the port's lines keeps it, and
// a session that finds the chip in step pays a short set-up, not a detection.
// Once its port has spoilt a search pass, its searches confirm every ROM
// number the port's listing does not know with a second pass before the
// core is given it, since a noisy link can spoil several bytes of one pass's
// reply into a ROM number whose CRC checks out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/line.h"
#include "outcome/outcome.h"
#include "serial/chip_protocol.h"
#include "serial/port/port.h"

namespace serial {

// A host character: start bit, 8 data bits, stop bit.
constexpr int CHARACTER_BITS = 10;
// How long a reply may take beyond the chip's modelled work and the link's
// measured round trip: more than the longest latency timer of a USB bridge
// (255 ms), which holds the replies of a link not yet measured.
constexpr Micros REPLY_MARGIN_US = 300'000;
// The break of a master reset, and the wait after the reset byte at 4800
// bit/s (two of its characters) before the host changes its rate again.
constexpr Micros BREAK_US = 2'000;
constexpr Micros RESET_BYTE_SETTLE_US = 5'000;
// After the calibration byte of a detection, input is discarded until the
// line has been quiet for two of the link's round trips and QUIET_MIN_US
// more; before the link is measured its round trip is taken as a USB
// bridge's default latency timer. A reply that comes later still is known
// by its form (see configure()).
constexpr Micros ASSUMED_ROUND_TRIP_US = 16'000;
constexpr Micros QUIET_MIN_US = 4'000;
// Bytes at most that a rate switch's echo becomes when the host hears it at
// the old rate.
constexpr int STRAY_BYTES_AT_MOST = 2;
// A discard ends after ten quiet windows (two at least) and this long at
// most even if the line never goes quiet: a peer that floods the line costs
// a detection about three of them.
constexpr Micros QUIET_AT_MOST_US = 1'000'000;
constexpr Micros QUIET_WINDOWS_AT_MOST = 10;
// A device just opened gives an adapter powered from its lines this long.
constexpr Micros POWER_UP_US = 50'000;
// Set-ups within one detection, and round trips measured in it.
constexpr int DETECTION_ATTEMPTS = 3;
constexpr int ROUND_TRIP_PROBES = 3;
// With the rate left to the driver: a link whose middle round trip at 9600
// bit/s is longer than FAST_LINK_US stays there, where a UART character
// outlasts the chip's work on a data or accelerator byte, so that a whole
// call goes in one write. On a quicker one the round trip is measured at
// 115200 bit/s too, and the rate kept at which a typical call
// (TYPICAL_CALL_REPLIES replies: a selection, a scratchpad read) costs less:
// one write at 9600, every byte a UART character; at 115200 two bytes at a
// time in the chip, each pair a round trip at least. The fast rate must win
// at its longest read against the middle one at 9600, so that a read held up
// by a busy host never makes a slow link look quick.
constexpr Micros FAST_LINK_US = 2'000;
constexpr int FAST_RATE = 115200;
constexpr int TYPICAL_CALL_REPLIES = 11;
// A device that hung up is opened again at most this often.
constexpr Micros REOPEN_EVERY_US = 1'000'000;
// ROM numbers remembered per session without growing the memory's buffers.
constexpr size_t LISTING_RESERVE = 64;
// How long the opening of a port whose rate is fixed elsewhere waits for the
// chip's answer (or for the port's failure).
constexpr Micros FIXED_RATE_ANSWER_WAIT_US = 500'000;

// Asks the chip behind a port whose rate is fixed elsewhere (a network serial
// server in raw mode, which tells nothing of a busy port until bytes are
// sent) to answer at once, with the bytes of a reset at that rate, and waits
// for a 1-Wire reset reply, which no line of text has the form of, or for
// the port's failure: a server busy with another client writes a line and
// closes the connection. Fails, with the port's reason, when the port
// failed; where nothing answers it succeeds, and the detection that follows
// says what it finds. What came is dropped.
outcome::Done wake_at_fixed_rate(Port &port);

// The ROM numbers a port's searches have found, each session a listing: the
// ones of the listings before and this one's. The ports keep it from one line
// on the port to the next, so that a line opened after a fault knows them too.
class Listing {
public:
    Listing();
    // A session begins a listing. The devices the last one did not find are
    // forgotten, unless a spoilt pass may have cut it short.
    void begin();
    // Whether rom was found before; one of an earlier listing is carried into this one.
    bool known(const rom::Rom &rom);
    // rom, not known, was found (and confirmed, on a noisy port).
    void add(const rom::Rom &rom) { now_.push_back(rom); }
    // A search pass of this listing was spoilt or failed.
    void spoilt() { spoilt_ = noisy_ = true; }
    // A search pass on the port was ever spoilt or failed: a ROM number not
    // known is then confirmed.
    bool noisy() const { return noisy_; }

private:
    std::vector<rom::Rom> before_;
    std::vector<rom::Rom> now_;
    bool spoilt_ = false;
    bool noisy_ = false;
};

class SerialLine : public core::Line {
public:
    // Opens the line's device again after a hang-up: null when it cannot.
    using Reopen = std::function<std::unique_ptr<Port>()>;
    // The real-time clock for pacing the reopening (the port's own clock is
    // gone with the port).
    using Clock = std::function<Micros()>;
    // rate: the host rate after detection (9600, 19200, 57600 or 115200), or
    // 0 to choose it from the link's round trip. on_shorted is told when a
    // reset finds the 1-Wire line shorted; on_no_chip_at_fixed_rate when a
    // port whose rate the driver cannot set finds no chip answering. listing
    // is the port's (null: one of the line's own).
    SerialLine(std::unique_ptr<Port> port, int rate, Reopen reopen = {}, Clock clock = {},
               std::function<void()> on_shorted = {}, std::function<void()> on_no_chip_at_fixed_rate = {},
               std::shared_ptr<Listing> listing = {});

    bool setup() override;
    core::ResetResult reset() override;
    int touch_bit(int bit, bool pullup_after) override;
    int touch_byte(uint8_t byte, bool pullup_after) override;
    int touch_block(uint8_t *bytes, int count) override;
    bool send_unaltered(const uint8_t *bytes, int count) override;
    bool search_pass(const rom::Rom &choices, core::SearchPass &pass) override;
    bool select(const uint8_t *bytes, int count) override;
    core::StepResult search_step(bool reset_first, uint8_t command, const rom::Rom &choices,
                                    core::SearchPass &pass) override;
    bool set_level(core::Level level) override;
    bool program_pulse() override;
    bool set_speed(core::Speed speed) override;

    // The host rate in use.
    int rate() const { return rate_; }
    // The chip was set up and every exchange since checked out.
    bool in_step() const { return in_step_; }
    // A chip was detected on this line at least once.
    bool chip_found() const { return chip_found_; }

private:
    enum class Mode { Command, Data };
    // One byte of an exchange: whether the chip answers it, its work, and
    // when it was written.
    struct Out {
        uint8_t byte;
        bool replies;
        int work_us;
        Micros written_at = 0;
    };

    // Queue bytes for the next run(), switching the chip's mode on the way
    // when the byte needs the other one.
    void command(uint8_t byte, bool replies, int work_us = 0);
    void data(uint8_t byte, int work_us);
    // Sends the queued bytes within the chip's buffer and reads the count
    // replies they bring. False (and the line out of step) when the adapter
    // failed.
    bool run(uint8_t *replies, size_t count);
    bool fits(size_t next, size_t oldest_waiting, Micros now) const;
    Micros reply_deadline(size_t oldest_waiting, size_t sent, Micros now) const;
    bool send(size_t from, size_t to);
    // Queues a 1-Wire reset; checks its reply once run: false (and the line
    // out of step) when it is not a reset reply.
    void queue_reset();
    bool reset_reply_checks_out(uint8_t reply, core::ResetResult &result);
    // Queues data bytes; checks their replies once run: false (and the line
    // out of step) when a bit written 0 read 1.
    void queue_data(const uint8_t *bytes, size_t count);
    bool data_replies_check_out(const uint8_t *sent, const uint8_t *replies, size_t count);
    // Queues a search pass with the accelerator; checks its replies once run.
    void queue_search(const chip::AcceleratorBlock &sent);
    bool search_replies_check_out(const chip::AcceleratorBlock &sent, const uint8_t *replies,
                                  core::SearchPass &pass);
    // The reset, the search command and the pass in one write.
    core::StepResult one_search_step(bool reset_first, uint8_t command_byte, const rom::Rom &choices,
                                     core::SearchPass &pass);
    // A search pass from the top that takes rom's way wherever devices
    // disagree finds rom again; it is then added to the listing.
    bool found_again(uint8_t command_byte, const rom::Rom &rom);
    // Marks the line out of step; returns false.
    bool fail();
    bool port_failed();

    // Every operation begins here: a line out of step is brought back first.
    bool ready();
    bool recover();
    bool detect();
    bool resume();
    bool master_reset(bool after_fault);
    bool reset_at_fixed_rate();
    bool configure();
    bool skip_late_reset_replies(uint8_t *replies, size_t count, uint8_t first_echo);
    // The round trip of the link at the rate in use, from a few rate reads:
    // the longest beyond their UART characters in round_trip_us_.
    struct Probes {
        Micros longest_us = 0;  // whole reads, UART characters included
        Micros middle_us = 0;
    };
    bool measure_round_trip(Probes &probes);
    bool choose_rate(const Probes &slow);
    Micros typical_call_us(int rate, Micros probe_us) const;
    bool switch_rate(int rate);
    bool discard_until_quiet();
    int rate_for_link() const;
    bool end_pullup();
    int data_work_us() const;
    Micros character_us() const;
    void forget_chip_state();

    std::unique_ptr<Port> port_;
    Reopen reopen_;
    Clock clock_;
    std::function<void()> on_shorted_;
    std::function<void()> on_no_chip_at_fixed_rate_;
    int wanted_rate_;
    int rate_ = chip::POWER_ON_RATE;
    Mode mode_ = Mode::Command;
    core::Speed speed_ = core::Speed::Standard;
    bool pullup_ = false;          // a strong pull-up runs until the pulse-end command
    bool program_voltage_ = false; // the last reset reply showed 12 V
    bool in_step_ = false;
    bool chip_found_ = false;
    bool hung_up_ = false;      // the device failed: open it again before the next use
    bool just_opened_ = true;   // nothing sent on this device yet
    Micros last_reopen_us_ = -REOPEN_EVERY_US;
    Micros round_trip_us_ = 0;
    size_t replies_heard_ = 0;  // reply bytes read so far, whole or not
    // The exchange being built and its buffers, sized once for the longest
    // call, so that a call in steady state allocates nothing.
    std::vector<Out> out_;
    std::vector<size_t> answering_;
    std::vector<uint8_t> outgoing_;
    std::vector<uint8_t> replies_;
    std::vector<uint8_t> sent_;
    std::shared_ptr<Listing> listing_;
};

}  // namespace serial
