#include "serial/trace.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "serial/windows_reason.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>

namespace serial {

namespace {

#ifdef _WIN32

// Why an open handle is no trace file ("" when it is one): anything but a
// file on a disk (a device, a pipe), a reparse point (the link itself was
// opened, not followed) or a folder.
std::string refusal(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return TraceFile::NOT_REGULAR;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == FALSE) return reason_text(GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return TraceFile::SYMBOLIC_LINK;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return TraceFile::FOLDER;
    return "";
}

// Windows refuses to open a folder as a file with "access denied", which
// would send the user looking for a permission.
std::string open_refusal(const std::string &path, DWORD code) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return code == ERROR_ACCESS_DENIED && folder ? TraceFile::FOLDER : reason_text(code);
}

// Appending only, shared with readers and other writers, not inherited by
// programs this one starts, in text mode (lines end in CR LF). Opening never
// waits: a pipe whose every instance is busy fails at once.
std::FILE *open_regular_file(const std::string &path, std::string &reason) {
    HANDLE handle = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = open_refusal(path, GetLastError());
        return nullptr;
    }
    reason = refusal(handle);
    if (!reason.empty()) {
        CloseHandle(handle);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_TEXT);
    if (fd < 0) {
        reason = std::strerror(errno);
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "at");
    if (file == nullptr) {
        reason = std::strerror(errno);
        _close(fd);
    }
    return file;
}

#else

// Why a file of this type is no trace file.
std::string refusal(mode_t mode) {
    if (S_ISLNK(mode)) return TraceFile::SYMBOLIC_LINK;
    if (S_ISDIR(mode)) return TraceFile::FOLDER;
    return TraceFile::NOT_REGULAR;
}

// Why the open failed. With O_NOFOLLOW and O_NONBLOCK the system names a
// link as a loop, and a FIFO without a reader (or a device without its
// hardware) as a missing device.
std::string open_refusal(int code) {
    switch (code) {
        case ELOOP: return TraceFile::SYMBOLIC_LINK;
        case ENXIO: return TraceFile::NOT_REGULAR;
        case EISDIR: return TraceFile::FOLDER;
        default: return std::strerror(code);
    }
}

// The path is looked at before it is opened, so that a device or a FIFO is
// not even opened (opening a terminal raises its modem lines, opening a FIFO
// wakes its reader); the open itself then neither follows a link nor waits
// for a FIFO's reader, and the file it gives is checked again, for whatever
// was put there in between. O_NONBLOCK does nothing to a regular file.
std::FILE *open_regular_file(const std::string &path, std::string &reason) {
    struct stat found {};
    if (lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
        reason = refusal(found.st_mode);
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = open_refusal(errno);
        return nullptr;
    }
    if (fstat(fd, &found) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(found.st_mode))
        reason = refusal(found.st_mode);
    if (!reason.empty()) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *file = fdopen(fd, "a");
    if (file == nullptr) {
        reason = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

#endif

}  // namespace

TraceOpenResult TraceFile::open(const std::string &path) {
    TraceOpenResult result;
    if (std::FILE *file = open_regular_file(path, result.reason)) result.file.reset(new TraceFile(file));
    return result;
}

void TraceFile::write_line(const std::string &text) {
    std::lock_guard<std::mutex> hold(lock_);
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

TracedPort::TracedPort(std::unique_ptr<Port> port, std::string label, std::shared_ptr<TraceFile> file)
    : port_(std::move(port)), label_(std::move(label)), file_(std::move(file)) {}

TracedPort::TracedPort(std::unique_ptr<Port> port, std::string label, const std::string &path)
    : TracedPort(std::move(port), std::move(label), TraceFile::open(path).file) {}

// The wall-clock time to the microsecond, then the port, the direction and
// the bytes.
void TracedPort::line(const std::string &direction, const uint8_t *bytes, size_t count, const std::string &note) {
    if (!file_) return;
    auto wall = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count() % 1'000'000;
    char stamp[32] = "";
    if (const std::tm *local = std::localtime(&seconds)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld ", static_cast<long long>(micros));
    std::string text = stamp + std::string(fraction) + label_ + " " + direction;
    for (size_t i = 0; i < count; i++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        text += hex;
    }
    if (!note.empty()) text += " (" + note + ")";
    file_->write_line(text);
}

bool TracedPort::note_failure(bool ok) {
    if (!ok) line("!", nullptr, 0, port_->error());
    return ok;
}

bool TracedPort::set_rate(int bits_per_second) {
    line("rate " + std::to_string(bits_per_second) + " bit/s", nullptr, 0);
    return note_failure(port_->set_rate(bits_per_second));
}

bool TracedPort::write(const uint8_t *bytes, size_t count) {
    line(">", bytes, count);
    return note_failure(port_->write(bytes, count));
}

ReadResult TracedPort::read(uint8_t *bytes, size_t count, Micros deadline) {
    ReadResult result = port_->read(bytes, count, deadline);
    if (result.count > 0 || result.status != ReadStatus::Complete)
        line("<", bytes, result.count, result.status == ReadStatus::Complete ? "" : port_->error());
    return result;
}

// One line for what a discard dropped, none when it dropped nothing.
bool TracedPort::discard_until_quiet(Micros quiet, Micros at_most, std::vector<uint8_t> *dropped) {
    std::vector<uint8_t> bytes;
    bool ok = port_->discard_until_quiet(quiet, at_most, &bytes);
    if (!bytes.empty()) line("<", bytes.data(), bytes.size(), "discarded");
    if (dropped != nullptr) dropped->insert(dropped->end(), bytes.begin(), bytes.end());
    return note_failure(ok);
}

bool TracedPort::send_break(Micros duration) {
    line("break", nullptr, 0);
    return note_failure(port_->send_break(duration));
}

}  // namespace serial
