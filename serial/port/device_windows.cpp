// The byte port on Windows: a serial device through the communications API.

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "serial/port/port.h"
#include "serial/port/real_time.h"
#include "serial/port/windows_reason.h"

namespace serial {
namespace {

bool known_rate(int bits_per_second) {
    switch (bits_per_second) {
        case 4800:
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200: return true;
        default: return false;
    }
}

// A read waits for its bytes at most this long at a time. Between waits the
// port checks that the device is still there: under Wine a terminal that
// hung up reads as "no data yet" until the whole time-out is over.
constexpr Micros READ_SLICE_US = 20'000;
// Writes: room for one byte at the slowest rate used (4800 bit/s) plus a
// generous constant, so that a write never waits forever on a stuck device.
constexpr DWORD WRITE_MS_PER_BYTE = 3;
constexpr DWORD WRITE_MS_CONSTANT = 2'000;

// Exclusive use of a device: a named mutex per device, held while the port is
// open. The open's share mode already refuses a second handle on Windows;
// the mutex keeps out a second program where the share mode is not enforced
// (Wine), and the set of names held keeps out a second session of this
// process, which would get its own thread's mutex again.
class DeviceClaim {
public:
    // The claim on the device, or null when another program or session
    // holds it.
    static std::unique_ptr<DeviceClaim> take(const std::string &path) {
        std::string name = claim_name(path);
        std::lock_guard<std::mutex> lock(held_lock());
        if (held().count(name) != 0) return nullptr;
        HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        if (mutex == nullptr) return nullptr;
        // An abandoned mutex (its holder died without closing the port) is
        // ours now, like a free one.
        DWORD waited = WaitForSingleObject(mutex, 0);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            CloseHandle(mutex);
            return nullptr;
        }
        held().insert(name);
        return std::unique_ptr<DeviceClaim>(new DeviceClaim(mutex, name));
    }

    // A mutex belongs to the thread that took it: released from another
    // thread, it is freed when its last handle closes here.
    ~DeviceClaim() {
        std::lock_guard<std::mutex> lock(held_lock());
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        held().erase(name_);
    }
    DeviceClaim(const DeviceClaim &) = delete;
    DeviceClaim &operator=(const DeviceClaim &) = delete;

private:
    DeviceClaim(HANDLE mutex, std::string name) : mutex_(mutex), name_(std::move(name)) {}

    // One name for every spelling of a device: without the device namespace
    // prefix, in capitals, with no backslash (names may not hold one).
    static std::string claim_name(const std::string &path) {
        std::string device = path;
        for (const char *prefix : {"\\\\.\\", "\\\\?\\"})
            if (device.rfind(prefix, 0) == 0) device.erase(0, 4);
        for (char &c : device) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return "Global\\onewire-serial-" + device;
    }

    // Never destroyed: a port still open when the library is unloaded is
    // closed by the driver core's own static objects, after these.
    static std::set<std::string> &held() {
        static auto *names = new std::set<std::string>;
        return *names;
    }
    static std::mutex &held_lock() {
        static auto *lock = new std::mutex;
        return *lock;
    }

    HANDLE mutex_;
    std::string name_;
};

// A serial device held for one session. Its settings and time-outs are saved
// before anything is changed and put back when the device is released (the
// destructor), on every way out of the open after that point too, so that
// the next program finds the port as this one did.
class HeldDevice {
public:
    explicit HeldDevice(HANDLE handle) : handle_(handle) {}
    ~HeldDevice() {
        if (saved_) {
            // What is left of the session's bytes either way is dropped
            // first, so that none goes out or is read at the restored settings.
            PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
            SetCommTimeouts(handle_, &saved_->timeouts);
            SetCommState(handle_, &saved_->settings);
        }
        CloseHandle(handle_);
    }
    HeldDevice(const HeldDevice &) = delete;
    HeldDevice &operator=(const HeldDevice &) = delete;

    HANDLE handle() const { return handle_; }

    // Saves the settings and time-outs as found; false (the reason in
    // GetLastError) when the device has none, as a device that is no serial
    // port.
    bool save() {
        Found found{};
        found.settings.DCBlength = sizeof found.settings;
        if (GetCommState(handle_, &found.settings) == FALSE || GetCommTimeouts(handle_, &found.timeouts) == FALSE)
            return false;
        saved_ = found;
        return true;
    }

    // The settings as found; only after a save that succeeded.
    const DCB &found_settings() const { return saved_->settings; }

private:
    struct Found {
        DCB settings;
        COMMTIMEOUTS timeouts;
    };

    HANDLE handle_;
    std::optional<Found> saved_;
};

class WindowsPort : public Port {
public:
    WindowsPort(std::unique_ptr<DeviceClaim> claim, std::unique_ptr<HeldDevice> device, const DCB &settings)
        : claim_(std::move(claim)), device_(std::move(device)), handle_(device_->handle()), settings_(settings) {}
    WindowsPort(const WindowsPort &) = delete;
    WindowsPort &operator=(const WindowsPort &) = delete;

    // Sets the time-outs and drops whatever the device held before; fails
    // when the device refuses.
    outcome::Done start() {
        if (outcome::Done waits = set_read_wait(0); !waits) return waits;
        return done(PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
    }

    outcome::Done set_rate(int bits_per_second) override {
        if (!known_rate(bits_per_second)) return fail(ERROR_INVALID_PARAMETER);
        DCB settings = settings_;
        settings.BaudRate = static_cast<DWORD>(bits_per_second);
        if (!SetCommState(handle_, &settings)) return fail(GetLastError());
        settings_ = settings;
        return {};
    }

    outcome::Done write(const uint8_t *bytes, size_t count) override {
        while (count > 0) {
            DWORD written = 0;
            if (!WriteFile(handle_, bytes, static_cast<DWORD>(count), &written, nullptr)) return fail(GetLastError());
            if (written == 0) return fail(ERROR_TIMEOUT);  // the write time-out passed with nothing sent
            bytes += written;
            count -= written;
        }
        return {};
    }

    // Each ReadFile returns as soon as all the bytes it asks for are there,
    // or at the end of its wait with what came.
    ReadResult read(uint8_t *bytes, size_t count, Micros deadline) override {
        ReadResult result;
        while (result.count < count) {
            Micros left = deadline - now();
            Micros wait = std::min(std::max<Micros>(left, 0), READ_SLICE_US);
            if (outcome::Done waits = set_read_wait(static_cast<DWORD>((wait + 999) / 1000)); !waits)
                return ended(result, ReadStatus::Failed, waits);
            DWORD got = 0;
            if (!ReadFile(handle_, bytes + result.count, static_cast<DWORD>(count - result.count), &got, nullptr))
                return ended(result, ReadStatus::Failed, fail(GetLastError()));
            result.count += got;
            if (result.count == count) break;
            if (got == 0) {
                if (outcome::Done present = device_present(); !present)
                    return ended(result, ReadStatus::Failed, present);
            }
            if (left <= 0) return ended(result, ReadStatus::Timeout, fail(ERROR_TIMEOUT));
        }
        result.status = ReadStatus::Complete;
        return result;
    }

    outcome::Done drain() override { return done(FlushFileBuffers(handle_)); }
    outcome::Done flush_input() override { return done(PurgeComm(handle_, PURGE_RXCLEAR)); }

    // A device without a break (a driver that does not support it) is let be.
    outcome::Done send_break(Micros duration) override {
        if (!SetCommBreak(handle_)) {
            DWORD code = GetLastError();
            if (no_break(code)) return {};
            return fail(code);
        }
        real_time_sleep(duration);
        return done(ClearCommBreak(handle_));
    }

    Micros now() const override { return real_time_now(); }
    void sleep(Micros duration) override { real_time_sleep(duration); }

private:
    static bool no_break(DWORD code) { return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION; }

    // A read's wait in milliseconds: 0 takes what has arrived and returns at
    // once; otherwise the read returns when all its bytes are there or the
    // wait is over. Set only when it changes.
    outcome::Done set_read_wait(DWORD ms) {
        if (ms == read_wait_ms_) return {};
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = ms == 0 ? MAXDWORD : 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = ms;
        timeouts.WriteTotalTimeoutMultiplier = WRITE_MS_PER_BYTE;
        timeouts.WriteTotalTimeoutConstant = WRITE_MS_CONSTANT;
        if (!SetCommTimeouts(handle_, &timeouts)) return fail(GetLastError());
        read_wait_ms_ = ms;
        return {};
    }

    // Fails once the device has gone away.
    outcome::Done device_present() {
        DWORD errors = 0;
        COMSTAT status{};
        return done(ClearCommError(handle_, &errors, &status));
    }

    // Whether a call of the API succeeded; its reason taken when it did not.
    static outcome::Done done(BOOL succeeded) {
        if (succeeded == FALSE) return fail(GetLastError());
        return {};
    }
    static outcome::Failure fail(DWORD code) { return outcome::failure(reason_text(code)); }
    static ReadResult ended(ReadResult result, ReadStatus status, outcome::Done why) {
        result.status = status;
        result.whole = std::move(why);
        return result;
    }

    std::unique_ptr<DeviceClaim> claim_;  // released after the device
    std::unique_ptr<HeldDevice> device_;
    HANDLE handle_;
    DCB settings_;
    DWORD read_wait_ms_ = MAXDWORD;  // none set yet
};

OpenResult refused(OpenFailure failure, DWORD code) { return {failure, reason_text(code)}; }

// Windows answers "access denied" both for a port another program holds and
// for one this user may not open; "sharing violation" and "busy" only for a
// port in use.
OpenFailure open_failure(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return OpenFailure::Absent;
        case ERROR_ACCESS_DENIED: return OpenFailure::Denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY: return OpenFailure::Busy;
        default: return OpenFailure::Other;
    }
}

// 8N1 at 9600 bit/s, binary, no flow control either way, no character
// replaced or dropped, DTR and RTS raised (many adapters draw their power
// from them). Where the system cannot raise them (Wine on a
// pseudo-terminal may refuse), the port is set up without them.
bool configure(HANDLE handle, DCB &settings) {
    settings.BaudRate = CBR_9600;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDsrSensitivity = FALSE;
    settings.fTXContinueOnXoff = TRUE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fAbortOnError = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    if (SetCommState(handle, &settings)) return true;
    settings.fDtrControl = DTR_CONTROL_DISABLE;
    settings.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(handle, &settings)) return false;
    EscapeCommFunction(handle, SETDTR);
    EscapeCommFunction(handle, SETRTS);
    return true;
}

}  // namespace

std::string system_device_path(int port) { return "\\\\.\\COM" + std::to_string(port); }

const char *mapping_example() { return "ONEWIRE_COM3=\\\\.\\COM7"; }
// The Windows zip's README, beside the program's folder.
const char *mapping_manual() { return "README.txt, one folder up from the program"; }

OpenResult open_local_port(const std::string &path) {
    // Claimed before the device is touched, so that a refused open leaves
    // the holder's line be.
    std::unique_ptr<DeviceClaim> claim = DeviceClaim::take(path);
    if (!claim) return refused(OpenFailure::Busy, ERROR_SHARING_VIOLATION);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return refused(open_failure(code), code);
    }
    // From here on, every way out releases the device as it was found.
    auto device = std::make_unique<HeldDevice>(handle);
    if (!device->save()) return refused(OpenFailure::NotTerminal, GetLastError());
    DCB settings = device->found_settings();
    if (!configure(handle, settings)) return refused(OpenFailure::Other, GetLastError());
    auto port = std::make_unique<WindowsPort>(std::move(claim), std::move(device), settings);
    if (outcome::Done started = port->start(); !started) return {OpenFailure::Other, started.reason()};
    return OpenResult(std::move(port));
}

}  // namespace serial
