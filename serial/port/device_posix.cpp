// The byte port on POSIX systems: a terminal device through termios.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "serial/port/port.h"
#include "serial/port/real_time.h"

namespace serial {
namespace {

speed_t speed_code(int bits_per_second) {
    switch (bits_per_second) {
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

// How long a write may wait for room in the output queue.
constexpr Micros WRITE_TIMEOUT_US = 2'000'000;

// A terminal device held for one session. Everything the session changes on
// the device is first saved here and put back when the terminal is released
// (the destructor), whichever way the session ends, an open that fails half
// way included: a terminal mapped to a COM port by mistake (the one the user
// sits at) is left as it was found, not raw.
class HeldTerminal {
public:
    explicit HeldTerminal(int fd) : fd_(fd) {}
    ~HeldTerminal() {
        restore_low_latency();
        restore_settings();
        restore_modem_lines();
        // The exclusive flag belongs to the terminal, not to this descriptor:
        // cleared so that a terminal kept open elsewhere opens again.
        if (exclusive_) ioctl(fd_, TIOCNXCL);
        if (locked_) flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    HeldTerminal(const HeldTerminal &) = delete;
    HeldTerminal &operator=(const HeldTerminal &) = delete;

    int fd() const { return fd_; }

    // The lock keeps out a second program even where the exclusive flag does
    // not (a process with administrator rights ignores it). False (errno
    // set) when another holds it.
    bool lock() {
        locked_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
        return locked_;
    }

    // Saves the settings and the modem lines as found; false (errno set)
    // when the settings cannot be read. A terminal without modem lines (a
    // pseudo-terminal) has none to save.
    bool save() {
        termios found{};
        if (tcgetattr(fd_, &found) != 0) return false;
        saved_settings_ = found;
        int lines = 0;
        if (ioctl(fd_, TIOCMGET, &lines) == 0) saved_modem_lines_ = lines;
        return true;
    }

    // Other opens of the terminal are refused while the flag is set (except
    // for a process with administrator rights).
    void make_exclusive() {
        ioctl(fd_, TIOCEXCL);
        exclusive_ = true;
    }

    // Asks the driver to pass received bytes on at once rather than in
    // batches (a USB adapter otherwise holds them for milliseconds). Only
    // where an unprivileged process may: a terminal without the flag (a
    // pseudo-terminal) or a driver that refuses is left as it is.
    void request_low_latency() {
#ifdef __linux__
        serial_struct info{};
        if (ioctl(fd_, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0) return;
        info.flags |= ASYNC_LOW_LATENCY;
        low_latency_set_ = ioctl(fd_, TIOCSSERIAL, &info) == 0;
#endif
    }

private:
    void restore_low_latency() const {
#ifdef __linux__
        serial_struct info{};
        if (!low_latency_set_ || ioctl(fd_, TIOCGSERIAL, &info) != 0) return;
        info.flags &= ~ASYNC_LOW_LATENCY;
        ioctl(fd_, TIOCSSERIAL, &info);
#endif
    }

    // What is left of the session's bytes either way is dropped first, so
    // that none goes out or is read at the restored settings.
    void restore_settings() const {
        if (!saved_settings_) return;
        tcflush(fd_, TCIOFLUSH);
        tcsetattr(fd_, TCSANOW, &*saved_settings_);
    }

    // DTR and RTS, the two lines the session raises, as they were.
    void restore_modem_lines() const {
        if (!saved_modem_lines_) return;
        int raised = *saved_modem_lines_ & (TIOCM_DTR | TIOCM_RTS);
        int lowered = ~*saved_modem_lines_ & (TIOCM_DTR | TIOCM_RTS);
        ioctl(fd_, TIOCMBIS, &raised);
        ioctl(fd_, TIOCMBIC, &lowered);
    }

    int fd_;
    bool locked_ = false;
    bool exclusive_ = false;
    bool low_latency_set_ = false;
    std::optional<termios> saved_settings_;
    std::optional<int> saved_modem_lines_;
};

class PosixPort : public Port {
public:
    explicit PosixPort(std::unique_ptr<HeldTerminal> terminal)
        : terminal_(std::move(terminal)), fd_(terminal_->fd()) {}
    PosixPort(const PosixPort &) = delete;
    PosixPort &operator=(const PosixPort &) = delete;

    outcome::Done set_rate(int bits_per_second) override {
        speed_t code = speed_code(bits_per_second);
        termios settings{};
        if (code == B0) return fail(EINVAL);
        if (tcgetattr(fd_, &settings) != 0) return fail(errno);
        cfsetispeed(&settings, code);
        cfsetospeed(&settings, code);
        if (tcsetattr(fd_, TCSANOW, &settings) != 0) return fail(errno);
        return {};
    }

    outcome::Done write(const uint8_t *bytes, size_t count) override {
        Micros deadline = real_time_now() + WRITE_TIMEOUT_US;
        while (count > 0) {
            ssize_t written = ::write(fd_, bytes, count);
            if (written > 0) {
                bytes += written;
                count -= static_cast<size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN) return fail(errno);
            int events = real_time_poll(fd_, POLLOUT, deadline);
            if (events < 0) return fail(errno);
            if (events == 0) return fail(ETIMEDOUT);
            if (events & (POLLHUP | POLLERR | POLLNVAL)) return fail(EIO);
        }
        return {};
    }

    ReadResult read(uint8_t *bytes, size_t count, Micros deadline) override {
        ReadResult result;
        result.status = ReadStatus::Complete;
        while (result.count < count) {
            ssize_t got = ::read(fd_, bytes + result.count, count - result.count);
            if (got > 0) {
                result.count += static_cast<size_t>(got);
                continue;
            }
            if (got == 0) return ended(result, ReadStatus::Failed, EIO);  // end of file: the terminal hung up
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return ended(result, ReadStatus::Failed, errno);
            int events = real_time_poll(fd_, POLLIN, deadline);
            if (events < 0) return ended(result, ReadStatus::Failed, errno);
            if (events == 0) return ended(result, ReadStatus::Timeout, ETIMEDOUT);
            // A hang-up with bytes still queued is read first, then reported.
            if ((events & (POLLHUP | POLLERR | POLLNVAL)) && !(events & POLLIN))
                return ended(result, ReadStatus::Failed, EIO);
        }
        return result;
    }

    outcome::Done drain() override {
        if (tcdrain(fd_) != 0) return fail(errno);
        return {};
    }
    outcome::Done flush_input() override {
        if (tcflush(fd_, TCIFLUSH) != 0) return fail(errno);
        return {};
    }

    outcome::Done send_break(Micros duration) override {
        // Set and cleared by hand: tcsendbreak would hold it for a quarter of
        // a second. A terminal without a break (a pseudo-terminal) ignores it.
        if (ioctl(fd_, TIOCSBRK) != 0) {
            if (errno == ENOTTY || errno == EINVAL) return {};
            return fail(errno);
        }
        real_time_sleep(duration);
        if (ioctl(fd_, TIOCCBRK) != 0) return fail(errno);
        return {};
    }

    Micros now() const override { return real_time_now(); }
    void sleep(Micros duration) override { real_time_sleep(duration); }

private:
    static outcome::Failure fail(int code) { return outcome::failure(std::strerror(code)); }
    static ReadResult ended(ReadResult result, ReadStatus status, int code) {
        result.status = status;
        result.whole = fail(code);
        return result;
    }

    std::unique_ptr<HeldTerminal> terminal_;  // released with the port
    int fd_;
};

OpenResult refused(OpenFailure failure, int code) { return {failure, std::strerror(code)}; }

// The group that owns a device, by name where it has one.
std::string group_name(gid_t gid) {
    group entry{};
    group *found = nullptr;
    char buffer[4096];
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->gr_name;
    return std::to_string(gid);
}

// A device the user may not open: the system's reason, and what to do about
// it where the device's group may read and write it (on Debian, serial
// devices belong to dialout).
OpenResult refused_permission(const std::string &path, int code) {
    std::string reason = std::strerror(code);
    struct stat device {};
    const mode_t group_read_write = S_IRGRP | S_IWGRP;
    if (code == EACCES && ::stat(path.c_str(), &device) == 0 && (device.st_mode & group_read_write) == group_read_write) {
        std::string group = group_name(device.st_gid);
        reason += "; the device belongs to the group " + group + ": join it with `sudo usermod -aG " + group +
                  " $USER` and log in again";
    }
    return {OpenFailure::Denied, reason};
}

OpenFailure open_failure(int code) {
    switch (code) {
        case ENOENT:
        case ENXIO:
        case ENODEV: return OpenFailure::Absent;
        case EACCES:
        case EPERM:
        case EROFS: return OpenFailure::Denied;
        case EBUSY: return OpenFailure::Busy;
        default: return OpenFailure::Other;
    }
}

// Raw 8N1 at 9600 bit/s, no flow control either way, modem lines ignored.
// With at least one byte asked for, a read of the non-blocking descriptor
// answers "nothing yet" with EAGAIN and a hang-up with end of file; reads
// wait with poll.
bool configure(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

std::string system_device_path(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

const char *mapping_example() { return "ONEWIRE_COM3=/dev/ttyUSB0"; }
const char *mapping_manual() { return "`man sensortest`"; }

OpenResult open_local_port(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? refused_permission(path, errno) : refused(open_failure(errno), errno);
    // From here on, every way out releases the terminal as it was found.
    auto terminal = std::make_unique<HeldTerminal>(fd);
    if (!isatty(fd)) return refused(OpenFailure::NotTerminal, ENOTTY);
    // Taken before any setting is touched, so that a refused open leaves the
    // holder's line be.
    if (!terminal->lock()) return refused(OpenFailure::Busy, errno == EWOULDBLOCK ? EBUSY : errno);
    if (!terminal->save()) return refused(open_failure(errno), errno);
    terminal->make_exclusive();
    if (!configure(fd)) return refused(open_failure(errno), errno);
    terminal->request_low_latency();
    // Many adapters draw their power from these two lines; a terminal that
    // has none (a pseudo-terminal) refuses, which does not matter.
    int modem_lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &modem_lines);
    return OpenResult(std::make_unique<PosixPort>(std::move(terminal)));
}

}  // namespace serial
