// Serves one pseudo-terminal per adapter of a network description, with the
// chip model behind it: reads what the host writes with the rate the host
// set on the terminal, writes the chip's replies when they are due (or at the
// link's next tick), powers the chip up when the host raises the port's lines
// again, hangs up when a fault unplugs the adapter and makes a new terminal
// when it comes back.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "emulator/chip.h"
#include "emulator/serial_config.h"
#include "outcome/outcome.h"

namespace emulator {

// While a host holds a terminal its rate is sampled at least this often, so
// that a rate change and the bytes sent after it are told apart.
constexpr int64_t RATE_SAMPLE_US = 1000;
// With no host on any terminal and nothing due, the server still looks this
// often; an open wakes it at once.
constexpr int64_t IDLE_LOOK_US = 1'000'000;
// A terminal that cannot be made again after an unplugging is tried again
// this much later, until it can.
constexpr int64_t REMAKE_RETRY_US = 500'000;
// After the last reply before an unplug the terminal hangs up once the host
// has read what is waiting for it (a hang-up flushes it), at least this late
// and at most this late.
constexpr int64_t HANG_UP_AFTER_US = 5'000;
constexpr int64_t HANG_UP_AT_MOST_US = 200'000;

// The latency timer of a USB-UART bridge between host and chip: the bridge
// hands the reply bytes it has received to the host only on the timer's
// ticks, which fall every period from the start, each up to jitter late
// (seeded, at most the period, so that ticks never overtake each other).
class LatencyTimer {
public:
    // No timer: bytes are handed over as they come.
    LatencyTimer() = default;
    LatencyTimer(int64_t period_us, int64_t jitter_us, uint64_t seed, int64_t start_us);

    bool ticks() const { return period_us_ > 0; }
    // The next tick; NEVER without a timer.
    int64_t next_us() const { return next_us_; }
    void advance();

private:
    int64_t period_us_ = 0;
    int64_t jitter_us_ = 0;
    int64_t start_us_ = 0;
    int64_t count_ = 0;
    int64_t next_us_ = NEVER;
    std::mt19937_64 random_;
};

// A file descriptor that is closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes what it holds, if anything.
    void reset();
    int release();

private:
    int fd_ = -1;
};

// A doorbell for the opens of the terminals: one inotify descriptor with a
// watch on each terminal's path, readable once any of them was opened since
// the last ring() call. Which terminal, and whether its host still holds it,
// the terminal itself tells (see PtyServer::look_for_host).
class OpenBell {
public:
    // A watch on path, or the reason there is none.
    outcome::Result<int> add(const std::string &path);
    // Ends a watch.
    void remove(int watch);
    // True when a terminal was opened since the last call (or the kernel's
    // queue of openings overflowed); empties the queue either way.
    bool rang();
    // Readable when it has rung; -1 before the first watch.
    int fd() const { return fd_.get(); }

private:
    Descriptor fd_;
};

class PtyServer {
public:
    // links_dir: a folder for a link COMn to every adapter's terminal (empty:
    // none), made when missing. note receives the lines to print: "COMn
    // /dev/pts/N" for every terminal made, "COMn unplugged" for every hang-up.
    // clock: when replies are due and the link ticks.
    PtyServer(const EmulatorConfig &config, std::string links_dir,
              std::function<void(const std::string &)> note, devices::Clock &clock = devices::system_clock());
    ~PtyServer();
    PtyServer(const PtyServer &) = delete;
    PtyServer &operator=(const PtyServer &) = delete;

    // Makes every adapter's terminal and link, or says why one cannot be made.
    outcome::Done start();
    // Receives what goes wrong while the server runs ("COMn: what"); by
    // default it goes to standard error.
    void on_problem(std::function<void(const std::string &)> problem) { problem_ = std::move(problem); }
    // Also waits on fd (standard input): input_closed() turns true once it
    // reads end of file or hangs up; what it reads is thrown away.
    void watch_input(int fd) { input_fd_ = fd; }
    bool input_closed() const { return input_closed_; }

    // Waits until something is due (at most RATE_SAMPLE_US while a host holds
    // a terminal, IDLE_LOOK_US while none does), until a host opens a
    // terminal, until a signal arrives that wait_mask (null: the current
    // mask) lets through, or until wake(), and does what is due.
    void step(const sigset_t *wait_mask);
    // Ends the wait of a step at once, or the next step's, from any thread.
    void wake();

    // Driver port numbers of the adapters, in description order.
    std::vector<int> ports() const;
    Chip &chip(int port);
    // The terminal's path, empty while the adapter is unplugged.
    std::string terminal(int port) const;

private:
    struct Port {
        int number = 0;
        std::unique_ptr<Chip> chip;
        SerialConfig serial;
        Descriptor master;
        // The emulator holds no descriptor of the slave side, so that its
        // side shows a hang-up exactly while no host holds the terminal;
        // except while an unplugging waits for the host to read what is
        // waiting, which only a descriptor of the slave side can tell.
        Descriptor slave;
        std::string path;
        HostRate rate;
        LatencyTimer link;
        std::vector<uint8_t> held;  // reply bytes the link has received and not yet handed over
        int bell_watch = -1;  // none: the terminal is looked at as if a host held it
        bool host_present = false;
        bool lines_up = false;  // DTR and RTS, which power a chip with power_up_ms
        int64_t unplugged_at_us = NEVER;  // when the chip was seen unplugged, before the hang-up
        int64_t replug_at_us = NEVER;
        bool remake_failed = false;  // the last try to make its terminal again failed, and was said
        int64_t flood_until_us = NEVER;  // the line floods until then
        bool flooded = false;
    };
    // A pseudo-terminal just made: its master side and the slave's path.
    struct Terminal {
        Descriptor master;
        std::string path;
    };

    static outcome::Result<Terminal> open_terminal();
    outcome::Done make_terminal(Port &port);
    outcome::Done watch_for_host(Port &port, const std::string &path);
    void start_line(Port &port, Terminal terminal);
    outcome::Done publish_link(const Port &port) const;
    void remake_terminal(Port &port, int64_t now_us);
    void hang_up(Port &port);
    void sample_rate(Port &port) const;
    bool needs_looking(const Port &port) const;
    void look_for_host(Port &port, int64_t now_us);
    void host_came(Port &port, int64_t now_us);
    void host_left(Port &port, int64_t now_us);
    bool drops_lines_on_close(const Port &port) const;
    bool host_has_unread(Port &port);
    void read_host(Port &port, int64_t now_us);
    void deliver(Port &port, int64_t now_us);
    void collect(Port &port, int64_t until_us);
    void hand_over(Port &port);
    void unplug(Port &port, int64_t now_us);
    void flood(Port &port, int64_t now_us);
    void write_host(Port &port, const uint8_t *bytes, size_t count);
    void read_input();
    void problem(const Port &port, const std::string &what) const;
    std::string link_path(const Port &port) const;
    const Port *find(int port) const;

    devices::Clock &clock_;
    std::string links_dir_;
    std::function<void(const std::string &)> note_;
    std::function<void(const std::string &)> problem_;
    std::vector<Port> ports_;
    OpenBell bell_;
    Descriptor woken_;  // an eventfd, readable after wake()
    int input_fd_ = -1;
    bool input_closed_ = false;
};

}  // namespace emulator
