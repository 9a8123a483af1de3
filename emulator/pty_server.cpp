#include "emulator/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace emulator {
namespace {

struct RateCode {
    speed_t code;
    int rate;
};
const RateCode RATE_CODES[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},   {B9600, 9600},
                               {B19200, 19200},   {B38400, 38400},   {B57600, 57600}, {B115200, 115200},
                               {B230400, 230400}};

// The terminal's rate in bit/s; 0 for a rate the chip can never match.
int rate_of(speed_t code) {
    for (const RateCode &known : RATE_CODES)
        if (known.code == code) return known.rate;
    return 0;
}

// The reason of the system call that has just failed.
outcome::Failure system_failure(const std::string &what) { return outcome::failure(what + ": " + std::strerror(errno)); }

void close_on_exec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Raw 9600 8N1 until the host sets its own, so that nothing is echoed;
// HUPCL as a serial port starts, so that a close drops the lines.
void set_line_defaults(int slave) {
    termios settings{};
    if (tcgetattr(slave, &settings) != 0) return;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD | HUPCL;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    tcsetattr(slave, TCSANOW, &settings);
}

}  // namespace

LatencyTimer::LatencyTimer(int64_t period_us, int64_t jitter_us, uint64_t seed, int64_t start_us)
    : period_us_(period_us), jitter_us_(std::min(jitter_us, period_us)), start_us_(start_us), random_(seed) {
    if (ticks()) advance();
}

void LatencyTimer::advance() {
    ++count_;
    int64_t late = jitter_us_ > 0 ? std::uniform_int_distribution<int64_t>(0, jitter_us_)(random_) : 0;
    next_us_ = start_us_ + count_ * period_us_ + late;
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Descriptor::reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

int Descriptor::release() { return std::exchange(fd_, -1); }

outcome::Result<int> OpenBell::add(const std::string &path) {
    if (!fd_.is_open()) fd_ = Descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.is_open()) return system_failure("cannot watch " + path + " for the host's opens");
    int watch = inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN);
    if (watch < 0) return system_failure("cannot watch " + path + " for the host's opens");
    return watch;
}

void OpenBell::remove(int watch) {
    if (watch >= 0) inotify_rm_watch(fd_.get(), watch);
}

// An ended watch's own event rings too: a look too many, never one too few.
// NOLINTNEXTLINE(readability-make-member-function-const): reading empties the queue.
bool OpenBell::rang() {
    bool rang = false;
    alignas(inotify_event) char buffer[4096];
    while (fd_.is_open() && read(fd_.get(), buffer, sizeof buffer) > 0) rang = true;
    return rang;
}

PtyServer::PtyServer(const EmulatorConfig &config, std::string links_dir,
                     std::function<void(const std::string &)> note, devices::Clock &clock)
    : clock_(clock),
      links_dir_(std::move(links_dir)),
      note_(std::move(note)),
      problem_([](const std::string &line) { std::fprintf(stderr, "onewire-emulator: %s\n", line.c_str()); }) {
    const std::vector<devices::AdapterConfig> &adapters = config.network.adapters;
    for (size_t i = 0; i < adapters.size(); i++) {
        Port port;
        port.number = adapters[i].port;
        port.serial = i < config.serial.size() ? config.serial[i] : SerialConfig{};
        port.chip = std::make_unique<Chip>(adapters[i], port.serial, config.network.bus_time);
        ports_.push_back(std::move(port));
    }
}

PtyServer::~PtyServer() {
    for (Port &port : ports_)
        if (port.master.is_open()) hang_up(port);
}

outcome::Done PtyServer::start() {
    woken_ = Descriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!woken_.is_open()) return system_failure("cannot make an event descriptor");
    std::error_code failure;
    if (!links_dir_.empty() && (std::filesystem::create_directories(links_dir_, failure), failure))
        return outcome::failure("cannot make the folder " + links_dir_ + ": " + failure.message());
    int64_t now = clock_.now_us();
    for (Port &port : ports_) {
        port.chip->plug_in(now);
        if (outcome::Done made = make_terminal(port); !made) return made;
    }
    return {};
}

std::string PtyServer::link_path(const Port &port) const { return links_dir_ + "/COM" + std::to_string(port.number); }

void PtyServer::problem(const Port &port, const std::string &what) const {
    problem_("COM" + std::to_string(port.number) + ": " + what);
}

// A new pseudo-terminal, its line set through a descriptor of its slave side
// that is closed again: from then on its master side shows a hang-up while
// no host holds it.
outcome::Result<PtyServer::Terminal> PtyServer::open_terminal() {
    Descriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!master.is_open()) return system_failure("cannot make a pseudo-terminal");
    close_on_exec(master.get());
    const char *name = nullptr;
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 || (name = ptsname(master.get())) == nullptr)
        return system_failure("cannot make a pseudo-terminal");
    std::string path = name;
    Descriptor slave(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!slave.is_open()) return system_failure("cannot open " + path);
    close_on_exec(slave.get());
    set_line_defaults(slave.get());
    return Terminal{std::move(master), path};
}

// A terminal, watched for the host's opens, its line as a fresh port's, and
// its link; nothing of it is left when a step fails.
outcome::Done PtyServer::make_terminal(Port &port) {
    outcome::Result<Terminal> opened = open_terminal();
    if (!opened) return outcome::failure(opened.reason());
    if (outcome::Done watched = watch_for_host(port, opened->path); !watched) return watched;
    start_line(port, std::move(*opened));
    if (outcome::Done linked = publish_link(port); !linked) {
        hang_up(port);
        return linked;
    }
    note_("COM" + std::to_string(port.number) + " " + port.path);
    return {};
}

// Watched from before anyone else knows the terminal. Without a watch the
// terminal is looked at every millisecond, as if a host held it; a chip
// powered by the port's lines, which follows every open, cannot do without.
outcome::Done PtyServer::watch_for_host(Port &port, const std::string &path) {
    outcome::Result<int> watch = bell_.add(path);
    port.bell_watch = watch ? *watch : -1;
    if (!watch && port.serial.power_up_ms > 0) return outcome::failure(watch.reason());
    return {};
}

// The port's side of a new terminal: the host's rate as the terminal
// starts, the link's ticks from now, nothing held, no host yet.
void PtyServer::start_line(Port &port, Terminal terminal) {
    port.master = std::move(terminal.master);
    port.path = std::move(terminal.path);
    port.rate = HostRate::steady(9600);
    int64_t now = clock_.now_us();
    const SerialConfig &serial = port.serial;
    port.link = serial.latency_ms > 0 ? LatencyTimer(serial.latency_ms * int64_t{1000},
                                                     serial.latency_jitter_ms * int64_t{1000}, serial.seed, now)
                                      : LatencyTimer();
    port.held.clear();
    port.host_present = false;
    // The first open of a terminal raises the lines as an open after a close does.
    port.lines_up = false;
    if (serial.power_up_ms > 0) port.chip->lose_power(now);
}

// A new link replaces the old one at once.
outcome::Done PtyServer::publish_link(const Port &port) const {
    if (links_dir_.empty()) return {};
    std::string link = link_path(port);
    std::string fresh = links_dir_ + "/.COM" + std::to_string(port.number) + ".new";
    unlink(fresh.c_str());
    if (symlink(port.path.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0)
        return system_failure("cannot make the link " + link);
    return {};
}

// Plugged in again: a new terminal, or, when it cannot be made, another try
// a little later (said once, however many tries fail).
void PtyServer::remake_terminal(Port &port, int64_t now_us) {
    port.replug_at_us = NEVER;
    port.chip->plug_in(now_us);
    outcome::Done made = make_terminal(port);
    if (made) {
        port.remake_failed = false;
        return;
    }
    if (!port.remake_failed) problem(port, made.reason() + "; trying again until it can be made");
    port.remake_failed = true;
    port.replug_at_us = now_us + REMAKE_RETRY_US;
}

void PtyServer::hang_up(Port &port) {
    bell_.remove(port.bell_watch);
    port.bell_watch = -1;
    // Closing the master side hangs up the host's descriptor: POLLHUP, and EIO on writing.
    port.master.reset();
    port.slave.reset();
    port.path.clear();
    if (!links_dir_.empty()) unlink(link_path(port).c_str());
}

void PtyServer::sample_rate(Port &port) const {
    termios settings{};
    port.rate.before = port.rate.now;
    if (tcgetattr(port.master.get(), &settings) == 0) port.rate.now = rate_of(cfgetospeed(&settings));
}

// A port is looked at every millisecond while a host may change its rate or
// read what is written to it, and while an unplugging or a flood goes on;
// otherwise only a host's open, a reply or a tick falling due, or a replug
// wakes the server for it.
bool PtyServer::needs_looking(const Port &port) const {
    if (!port.master.is_open()) return false;
    return port.host_present || port.bell_watch < 0 || port.chip->unplug_coming() ||
           (port.flood_until_us != NEVER && !port.flooded);
}

// Asked of the terminal itself: its master side shows a hang-up while no
// descriptor of its slave side is open. While the emulator holds one itself
// (an unplugging under way) the host is taken to be where it was.
void PtyServer::look_for_host(Port &port, int64_t now_us) {
    if (port.slave.is_open()) return;
    pollfd master{port.master.get(), POLLIN, 0};
    if (poll(&master, 1, 0) < 0) return;
    bool held = (master.revents & POLLHUP) == 0;
    // A host that opened, wrote and closed between two looks left its bytes.
    bool wrote = (master.revents & POLLIN) != 0;
    if (!port.host_present && (held || wrote)) host_came(port, now_us);
    if (port.host_present && !held) host_left(port, now_us);
}

// DTR and RTS rise when the host opens the terminal and drop when its last
// descriptor closes with HUPCL set, as a serial port's do.
void PtyServer::host_came(Port &port, int64_t now_us) {
    port.host_present = true;
    sample_rate(port);
    if (!port.lines_up && port.serial.power_up_ms > 0) port.chip->power_on(now_us);
    port.lines_up = true;
}

void PtyServer::host_left(Port &port, int64_t now_us) {
    // A close sends what was written before it, while the chip still has power.
    read_host(port, now_us);
    port.host_present = false;
    if (port.serial.power_up_ms > 0 && drops_lines_on_close(port)) {
        port.lines_up = false;
        port.chip->lose_power(now_us);
    }
}

// The termios of a pseudo-terminal are the slave's on either side.
bool PtyServer::drops_lines_on_close(const Port &port) const {
    termios settings{};
    return tcgetattr(port.master.get(), &settings) != 0 || (settings.c_cflag & HUPCL) != 0;
}

// Whether a host that holds the terminal has not yet read all that was
// written to it: asked of a descriptor of the slave side, opened for it and
// held until the hang-up; one that cannot be opened (the host holds the
// terminal exclusively and the emulator may not override that) says yes.
bool PtyServer::host_has_unread(Port &port) {
    if (!port.host_present) return false;
    if (!port.slave.is_open())
        port.slave = Descriptor(open(port.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    int waiting = 0;
    return !port.slave.is_open() || (ioctl(port.slave.get(), FIONREAD, &waiting) == 0 && waiting > 0);
}

void PtyServer::read_host(Port &port, int64_t now_us) {
    uint8_t buffer[256];
    std::vector<uint8_t> bytes;
    for (;;) {
        ssize_t got = read(port.master.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // The rate taken right after the bytes: a host drains them before it
    // changes its rate, so this sample or the one before is the one they were sent at.
    sample_rate(port);
    for (uint8_t byte : bytes) port.chip->receive(byte, now_us, port.rate);
}

// Replies reach the link when the chip sends them, heard at the host's rate
// then; the link hands them over at once or, with a latency timer, all that
// it has at each tick.
void PtyServer::deliver(Port &port, int64_t now_us) {
    for (; port.link.next_us() <= now_us; port.link.advance()) {
        collect(port, port.link.next_us());
        hand_over(port);
    }
    collect(port, now_us);
    if (!port.link.ticks()) hand_over(port);
}

void PtyServer::collect(Port &port, int64_t until_us) {
    for (const Reply &reply : port.chip->take_replies(until_us)) port.held.push_back(heard_by_host(reply, port.rate));
}

// A host that reads nothing fills the terminal's buffer: the rest is lost, as on a line nobody listens to.
void PtyServer::write_host(Port &port, const uint8_t *bytes, size_t count) {
    if (count > 0 && write(port.master.get(), bytes, count) < 0 && errno != EAGAIN) problem(port, std::strerror(errno));
}

void PtyServer::hand_over(Port &port) {
    write_host(port, port.held.data(), port.held.size());
    port.held.clear();
}

void PtyServer::unplug(Port &port, int64_t now_us) {
    if (port.unplugged_at_us == NEVER) port.unplugged_at_us = now_us;
    int64_t since = now_us - port.unplugged_at_us;
    if (since < HANG_UP_AFTER_US) return;
    if (since < HANG_UP_AT_MOST_US && host_has_unread(port)) return;
    hang_up(port);
    port.unplugged_at_us = NEVER;
    note_("COM" + std::to_string(port.number) + " unplugged");
    double replug_after_s = port.serial.replug_after_s;
    port.replug_at_us = replug_after_s > 0 ? now_us + static_cast<int64_t>(replug_after_s * 1e6) : NEVER;
}

// A peer gone wild: once the chip has made its flood_after_replies reply
// bytes, noise goes to the host as fast as the terminal takes it, for
// flood_for_s, beside the chip's own replies.
void PtyServer::flood(Port &port, int64_t now_us) {
    if (port.serial.flood_after_replies == 0 || port.flooded) return;
    if (port.flood_until_us == NEVER) {
        if (port.chip->totals().bytes_out < port.serial.flood_after_replies) return;
        port.flood_until_us = now_us + static_cast<int64_t>(port.serial.flood_for_s * 1e6);
    }
    if (now_us >= port.flood_until_us) {
        port.flooded = true;
        return;
    }
    static const std::vector<uint8_t> noise(4096, 0xA5);
    write_host(port, noise.data(), noise.size());
}

void PtyServer::read_input() {
    char buffer[256];
    ssize_t got = read(input_fd_, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) input_closed_ = true;
}

void PtyServer::step(const sigset_t *wait_mask) {
    int64_t now = clock_.now_us();
    int64_t due = now + IDLE_LOOK_US;
    std::vector<pollfd> fds;
    std::vector<Port *> polled;
    for (Port &port : ports_) {
        int64_t tick = port.held.empty() ? NEVER : port.link.next_us();
        due = std::min({due, port.chip->next_reply_us(), tick, port.replug_at_us});
        if (needs_looking(port)) due = std::min(due, now + RATE_SAMPLE_US);
        // A terminal no host holds shows a hang-up at once: its host's open rings the bell instead.
        if (!port.master.is_open() || !port.host_present) continue;
        fds.push_back(pollfd{port.master.get(), POLLIN, 0});
        polled.push_back(&port);
    }
    if (bell_.fd() >= 0) fds.push_back(pollfd{bell_.fd(), POLLIN, 0});
    fds.push_back(pollfd{woken_.get(), POLLIN, 0});
    bool input_polled = input_fd_ >= 0 && !input_closed_;
    if (input_polled) fds.push_back(pollfd{input_fd_, POLLIN, 0});
    int64_t wait = std::max<int64_t>(due - now, 0);
    timespec timeout{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000 * 1000)};
    if (ppoll(fds.data(), fds.size(), &timeout, wait_mask) < 0 && errno == EINTR) return;

    // What wake() left, if anything, is taken, so that the next wait is a whole one.
    uint64_t wakes = 0;
    [[maybe_unused]] ssize_t taken = read(woken_.get(), &wakes, sizeof wakes);
    // Emptied before the terminals are looked at, so that an open after the look rings again.
    bool rang = bell_.rang();
    now = clock_.now_us();
    for (size_t i = 0; i < polled.size(); i++) {
        Port &port = *polled[i];
        if ((fds[i].revents & POLLIN) != 0) read_host(port, now);
        else sample_rate(port);
        if ((fds[i].revents & POLLHUP) != 0) look_for_host(port, now);
    }
    for (Port &port : ports_)
        if (port.master.is_open() && !port.host_present && (rang || port.bell_watch < 0)) look_for_host(port, now);
    if (input_polled && fds.back().revents != 0) read_input();
    for (Port &port : ports_) {
        if (port.master.is_open()) {
            deliver(port, now);
            flood(port, now);
            if (port.chip->unplugged_by(now) && port.held.empty()) unplug(port, now);
        } else if (port.replug_at_us <= now) {
            remake_terminal(port, now);
        }
    }
}

void PtyServer::wake() {
    uint64_t one = 1;
    // Only a counter about to overflow refuses, and it is readable then.
    [[maybe_unused]] ssize_t written = write(woken_.get(), &one, sizeof one);
}

std::vector<int> PtyServer::ports() const {
    std::vector<int> numbers;
    for (const Port &port : ports_) numbers.push_back(port.number);
    return numbers;
}

const PtyServer::Port *PtyServer::find(int port) const {
    for (const Port &candidate : ports_)
        if (candidate.number == port) return &candidate;
    return nullptr;
}

Chip &PtyServer::chip(int port) { return *find(port)->chip; }

std::string PtyServer::terminal(int port) const {
    const Port *found = find(port);
    return found == nullptr ? std::string() : found->path;
}

}  // namespace emulator
