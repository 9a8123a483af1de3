#include "emulator/pty_server.h"

#include <fcntl.h>
#include <poll.h>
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

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

void close_on_exec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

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

OpenWatch::OpenWatch(OpenWatch &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenWatch &OpenWatch::operator=(OpenWatch &&other) noexcept {
    if (this != &other) {
        stop();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool OpenWatch::start(const std::string &path) {
    stop();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    if (inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        int code = errno;
        stop();
        errno = code;
        return false;
    }
    return true;
}

void OpenWatch::stop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// NOLINTNEXTLINE(readability-make-member-function-const): reading consumes the events.
std::vector<OpenWatch::Change> OpenWatch::changes() {
    std::vector<Change> seen;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = fd_ < 0 ? -1 : read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            if ((event.mask & IN_OPEN) != 0) seen.push_back(Change::Opened);
            if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) seen.push_back(Change::Closed);
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return seen;
}

PtyServer::PtyServer(const EmulatorConfig &config, std::string links_dir,
                     std::function<void(const std::string &)> note, devices::Clock &clock)
    : clock_(clock), links_dir_(std::move(links_dir)), note_(std::move(note)) {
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
        if (port.master >= 0) hang_up(port);
}

bool PtyServer::start(std::string &error) {
    std::error_code failure;
    if (!links_dir_.empty() && (std::filesystem::create_directories(links_dir_, failure), failure)) {
        error = "cannot make the folder " + links_dir_ + ": " + failure.message();
        return false;
    }
    int64_t now = clock_.now_us();
    for (Port &port : ports_) {
        port.chip->plug_in(now);
        if (!make_terminal(port, error)) return false;
    }
    return true;
}

std::string PtyServer::link_path(const Port &port) const { return links_dir_ + "/COM" + std::to_string(port.number); }

bool PtyServer::make_terminal(Port &port, std::string &error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0) {
        error = system_error("cannot make a pseudo-terminal");
        return false;
    }
    close_on_exec(master);
    const char *name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
        error = system_error("cannot make a pseudo-terminal");
        close(master);
        return false;
    }
    std::string path = name;
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        error = system_error("cannot open " + path);
        close(master);
        return false;
    }
    close_on_exec(slave);
    port.master = master;
    port.slave = slave;
    port.path = path;
    // Watched from before anyone else knows the terminal, and after the
    // emulator's own descriptor is open: every open seen is the host's.
    if (port.serial.power_up_ms > 0 && !port.host_watch.start(path)) {
        error = system_error("cannot watch " + path + " for the host's opens");
        hang_up(port);
        return false;
    }
    // Raw 9600 8N1 until the host sets its own, so that nothing is echoed;
    // HUPCL as a serial port starts, so that a close drops the lines.
    termios settings{};
    if (tcgetattr(slave, &settings) == 0) {
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD | HUPCL;
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(slave, TCSANOW, &settings);
    }
    port.rate = HostRate::steady(9600);
    int64_t now = clock_.now_us();
    const SerialConfig &serial = port.serial;
    port.link = serial.latency_ms > 0 ? LatencyTimer(serial.latency_ms * int64_t{1000},
                                                     serial.latency_jitter_ms * int64_t{1000}, serial.seed, now)
                                      : LatencyTimer();
    port.held.clear();
    port.host_opens = 0;
    // The first open of a terminal raises the lines as an open after a close does.
    port.lines_up = false;
    if (serial.power_up_ms > 0) port.chip->lose_power(now);
    if (!links_dir_.empty()) {
        // A new link replaces the old one at once.
        std::string link = link_path(port);
        std::string fresh = links_dir_ + "/.COM" + std::to_string(port.number) + ".new";
        unlink(fresh.c_str());
        if (symlink(path.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), link.c_str()) != 0) {
            error = system_error("cannot make the link " + link);
            hang_up(port);
            return false;
        }
    }
    note_("COM" + std::to_string(port.number) + " " + path);
    return true;
}

void PtyServer::hang_up(Port &port) {
    // The emulator's own close is not the host's.
    port.host_watch.stop();
    // Closing both sides hangs up the host's descriptor: POLLHUP, and EIO on writing.
    close(port.master);
    close(port.slave);
    port.master = -1;
    port.slave = -1;
    port.path.clear();
    if (!links_dir_.empty()) unlink(link_path(port).c_str());
}

void PtyServer::sample_rate(Port &port) const {
    termios settings{};
    port.rate.before = port.rate.now;
    if (tcgetattr(port.master, &settings) == 0) port.rate.now = rate_of(cfgetospeed(&settings));
}

// The termios of a pseudo-terminal are the slave's on either side.
bool PtyServer::drops_lines_on_close(const Port &port) const {
    termios settings{};
    return tcgetattr(port.master, &settings) != 0 || (settings.c_cflag & HUPCL) != 0;
}

// DTR and RTS rise when the host opens the terminal and drop when its last
// descriptor closes with HUPCL set, as a serial port's do.
void PtyServer::follow_host(Port &port, int64_t now_us) {
    for (OpenWatch::Change change : port.host_watch.changes()) {
        if (change == OpenWatch::Change::Opened) {
            if (port.host_opens++ == 0 && !port.lines_up) port.chip->power_on(now_us);
            port.lines_up = true;
        } else if (port.host_opens > 0 && --port.host_opens == 0) {
            // A close sends what was written before it, while the chip still has power.
            read_host(port, now_us);
            if (drops_lines_on_close(port)) {
                port.lines_up = false;
                port.chip->lose_power(now_us);
            }
        }
    }
}

void PtyServer::read_host(Port &port, int64_t now_us) {
    uint8_t buffer[256];
    std::vector<uint8_t> bytes;
    for (;;) {
        ssize_t got = read(port.master, buffer, sizeof buffer);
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

void PtyServer::hand_over(Port &port) {
    // A host that reads nothing fills the terminal's buffer: the rest is lost, as on a line nobody listens to.
    if (!port.held.empty() && write(port.master, port.held.data(), port.held.size()) < 0 && errno != EAGAIN)
        std::fprintf(stderr, "onewire-emulator: COM%d: %s\n", port.number, std::strerror(errno));
    port.held.clear();
}

void PtyServer::unplug(Port &port, int64_t now_us) {
    if (port.unplugged_at_us == NEVER) port.unplugged_at_us = now_us;
    int64_t since = now_us - port.unplugged_at_us;
    int waiting = 0;
    if (since < HANG_UP_AFTER_US) return;
    if (ioctl(port.slave, FIONREAD, &waiting) == 0 && waiting > 0 && since < HANG_UP_AT_MOST_US) return;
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
    if (write(port.master, noise.data(), noise.size()) < 0 && errno != EAGAIN)
        std::fprintf(stderr, "onewire-emulator: COM%d: %s\n", port.number, std::strerror(errno));
}

void PtyServer::read_input() {
    char buffer[256];
    ssize_t got = read(input_fd_, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) input_closed_ = true;
}

void PtyServer::step(const sigset_t *wait_mask) {
    int64_t now = clock_.now_us();
    int64_t wake = now + RATE_SAMPLE_US;
    std::vector<pollfd> fds;
    std::vector<Port *> polled;
    for (Port &port : ports_) {
        int64_t tick = port.held.empty() ? NEVER : port.link.next_us();
        wake = std::min({wake, port.chip->next_reply_us(), tick, port.replug_at_us});
        if (port.master < 0) continue;
        fds.push_back(pollfd{port.master, POLLIN, 0});
        polled.push_back(&port);
    }
    if (input_fd_ >= 0 && !input_closed_) fds.push_back(pollfd{input_fd_, POLLIN, 0});
    int64_t wait = std::max<int64_t>(wake - now, 0);
    timespec timeout{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000 * 1000)};
    if (ppoll(fds.data(), fds.size(), &timeout, wait_mask) < 0 && errno == EINTR) return;

    now = clock_.now_us();
    for (size_t i = 0; i < polled.size(); i++) {
        Port &port = *polled[i];
        // An open comes before the bytes written after it.
        follow_host(port, now);
        if ((fds[i].revents & POLLIN) != 0) read_host(port, now);
        else sample_rate(port);
    }
    if (polled.size() < fds.size() && fds.back().revents != 0) read_input();
    for (Port &port : ports_) {
        if (port.master >= 0) {
            deliver(port, now);
            flood(port, now);
            if (port.chip->unplugged_by(now) && port.held.empty()) unplug(port, now);
        } else if (port.replug_at_us <= now) {
            port.replug_at_us = NEVER;
            port.chip->plug_in(now);
            std::string error;
            if (!make_terminal(port, error)) std::fprintf(stderr, "onewire-emulator: %s\n", error.c_str());
        }
    }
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
