// The byte port on POSIX systems: a terminal device through termios.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "serial/port.h"

namespace serial {
namespace {

// The line's deadlines and waits are about the adapter's real time. They go
// to the kernel directly, not through the C library's wrappers, so that a
// process whose clock is sped up by a preloaded time-faking library (as the
// tests run the program) still gives the chip the time it needs.
Micros real_now() {
    timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return static_cast<Micros>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

timespec to_timespec(Micros us) {
    if (us < 0) us = 0;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(us / 1'000'000);
    ts.tv_nsec = static_cast<long>((us % 1'000'000) * 1000);
    return ts;
}

void real_sleep(Micros us) {
    Micros until = real_now() + us;
    for (Micros left = us; left > 0; left = until - real_now()) {
        timespec ts = to_timespec(left);
        syscall(SYS_nanosleep, &ts, nullptr);
    }
}

// Waits for events on one descriptor until the deadline: the events seen, 0
// on timeout, -1 on error.
int real_poll(int fd, short events, Micros deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        timespec ts = to_timespec(deadline - real_now());
        // The kernel's signal set size: 64 signals.
        long ready = syscall(SYS_ppoll, &entry, 1, &ts, nullptr, sizeof(uint64_t));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return static_cast<int>(ready);
        return entry.revents;
    }
}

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

class PosixPort : public Port {
public:
    explicit PosixPort(int fd) : fd_(fd) {}
    ~PosixPort() override {
        // The exclusive flag belongs to the terminal, not to this descriptor:
        // cleared so that a terminal kept open elsewhere opens again.
        ioctl(fd_, TIOCNXCL);
        flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    PosixPort(const PosixPort &) = delete;
    PosixPort &operator=(const PosixPort &) = delete;

    bool set_rate(int bits_per_second) override {
        speed_t code = speed_code(bits_per_second);
        termios settings{};
        if (code == B0) return fail(EINVAL);
        if (tcgetattr(fd_, &settings) != 0) return fail(errno);
        cfsetispeed(&settings, code);
        cfsetospeed(&settings, code);
        if (tcsetattr(fd_, TCSANOW, &settings) != 0) return fail(errno);
        return true;
    }

    bool write(const uint8_t *bytes, size_t count) override {
        Micros deadline = real_now() + WRITE_TIMEOUT_US;
        while (count > 0) {
            ssize_t written = ::write(fd_, bytes, count);
            if (written > 0) {
                bytes += written;
                count -= static_cast<size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN) return fail(errno);
            int events = real_poll(fd_, POLLOUT, deadline);
            if (events < 0) return fail(errno);
            if (events == 0) return fail(ETIMEDOUT);
            if (events & (POLLHUP | POLLERR | POLLNVAL)) return fail(EIO);
        }
        return true;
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
            if (got == 0) return failed(result, EIO);  // end of file: the terminal hung up
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return failed(result, errno);
            int events = real_poll(fd_, POLLIN, deadline);
            if (events < 0) return failed(result, errno);
            if (events == 0) {
                result.status = ReadStatus::Timeout;
                error_ = std::strerror(ETIMEDOUT);
                return result;
            }
            // A hang-up with bytes still queued is read first, then reported.
            if ((events & (POLLHUP | POLLERR | POLLNVAL)) && !(events & POLLIN)) return failed(result, EIO);
        }
        return result;
    }

    bool drain() override { return tcdrain(fd_) == 0 || fail(errno); }
    bool flush_input() override { return tcflush(fd_, TCIFLUSH) == 0 || fail(errno); }

    bool send_break(Micros duration) override {
        // Set and cleared by hand: tcsendbreak would hold it for a quarter of
        // a second. A terminal without a break (a pseudo-terminal) ignores it.
        if (ioctl(fd_, TIOCSBRK) != 0) return errno == ENOTTY || errno == EINVAL || fail(errno);
        real_sleep(duration);
        if (ioctl(fd_, TIOCCBRK) != 0) return fail(errno);
        return true;
    }

    Micros now() const override { return real_now(); }
    void sleep(Micros duration) override { real_sleep(duration); }
    const std::string &error() const override { return error_; }

private:
    bool fail(int code) {
        error_ = std::strerror(code);
        return false;
    }
    ReadResult failed(ReadResult result, int code) {
        fail(code);
        result.status = ReadStatus::Failed;
        return result;
    }

    int fd_;
    std::string error_;
};

OpenResult refused(OpenFailure failure, int code) {
    OpenResult result;
    result.failure = failure;
    result.reason = std::strerror(code);
    return result;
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

Micros real_time_now() { return real_now(); }

OpenResult open_port(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refused(open_failure(errno), errno);
    auto give_up = [fd](OpenFailure failure, int code) {
        ::close(fd);
        return refused(failure, code);
    };
    if (!isatty(fd)) return give_up(OpenFailure::NotTerminal, ENOTTY);
    // The lock keeps out a second program even where the exclusive flag does
    // not (a process with administrator rights ignores it). Taken before any
    // setting is touched, so that a refused open leaves the holder's line be.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return give_up(OpenFailure::Busy, errno == EWOULDBLOCK ? EBUSY : errno);
    ioctl(fd, TIOCEXCL);
    if (!configure(fd)) {
        int code = errno;
        ioctl(fd, TIOCNXCL);
        return give_up(open_failure(code), code);
    }
    // Many adapters draw their power from these two lines; a terminal that
    // has none (a pseudo-terminal) refuses, which does not matter.
    int modem_lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &modem_lines);
    OpenResult result;
    result.port = std::make_unique<PosixPort>(fd);
    return result;
}

}  // namespace serial

#endif  // _WIN32
