#include <windows.h>

#include <algorithm>
#include <memory>

#include "tools/log/console.h"
#include "tools/log/console_windows.h"
#include "tools/log/log_source.h"
#include "tools/log/text_windows.h"

namespace sensorlog {
namespace {

// How often a file is looked at while nothing changes: a row still comes
// well within 100 ms of its line. The change notices of a folder come late
// for a file that another process keeps open, so there is nothing to wait on.
constexpr std::chrono::milliseconds LOOK_EVERY{50};

// Another process may write, rename and remove the log while it is read.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_by_name(const std::string &path) {
    return CreateFileW(wide_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

bool is_folder(const std::string &path) {
    DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Two handles of the same file: the same volume and file index.
bool same_file(HANDLE one, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!GetFileInformationByHandle(one, &a) || !GetFileInformationByHandle(other, &b)) return true;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Removed while open: its name is taken until every handle of it is closed.
bool delete_pending(HANDLE file) {
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

long long size_of(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

}  // namespace

struct LogSource::System {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool awaiting_new = false;  // the log was removed: the next file under its name replaces it

    bool is_open() const { return file != INVALID_HANDLE_VALUE && file != nullptr; }
    void close() {
        if (is_open()) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};

LogSource::LogSource(std::string path) : path_(std::move(path)), system_(std::make_unique<System>()) {}

LogSource::~LogSource() {
    if (!is_standard_input()) system_->close();
}

bool LogSource::open() {
    if (system_->is_open() || (is_standard_input() && system_->awaiting_new)) return true;
    if (is_standard_input()) {
        system_->file = GetStdHandle(STD_INPUT_HANDLE);
        // No standard input at all reads as one that has ended.
        system_->awaiting_new = !system_->is_open();
        return true;
    }
    if (is_folder(path_)) {
        error_ = "it is a folder";
        opened_before_ = true;
        return false;
    }
    system_->file = open_by_name(path_);
    if (!system_->is_open()) {
        error_ = system_reason(GetLastError());
        // A file that comes later came while following: all of it is new.
        opened_before_ = true;
        return false;
    }
    offset_ = 0;
    old_until_ = opened_before_ ? 0 : std::max(0LL, size_of(system_->file));
    opened_before_ = true;
    return true;
}

namespace {

// How many bytes a pipe holds for reading now; -1 once its writer has gone and it is empty.
long long waiting_in_pipe(HANDLE pipe) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return -1;
    return available;
}

}  // namespace

LogSource::Read LogSource::read() {
    Read result;
    if (is_standard_input() && system_->awaiting_new) {
        result.what = What::ended;
        return result;
    }
    if (!system_->is_open()) {
        if (!system_->awaiting_new) return result;
        // The log was removed: a file under its name again is a new one.
        system_->file = open_by_name(path_);
        if (!system_->is_open()) return result;
        system_->awaiting_new = false;
        offset_ = 0;
        old_until_ = 0;
        result.what = What::replaced;
        return result;
    }
    std::size_t want = sizeof buffer_;
    // Old bytes and new ones come in separate reads, so that each part is stamped right.
    if (offset_ < old_until_) want = std::min<std::size_t>(want, static_cast<std::size_t>(old_until_ - offset_));
    // A pipe is read only as far as it holds bytes, so that a read never
    // waits; a file or a console standard input is read as it comes.
    bool pipe = is_standard_input() && GetFileType(system_->file) == FILE_TYPE_PIPE;
    if (pipe) {
        long long waiting = waiting_in_pipe(system_->file);
        if (waiting < 0) {
            result.what = What::ended;
            return result;
        }
        if (waiting == 0) return result;
        want = std::min<std::size_t>(want, static_cast<std::size_t>(waiting));
    }
    DWORD got = 0;
    if (!ReadFile(system_->file, buffer_, static_cast<DWORD>(want), &got, nullptr)) {
        DWORD error = GetLastError();
        if (is_standard_input() && (error == ERROR_BROKEN_PIPE || error == ERROR_OPERATION_ABORTED)) {
            result.what = What::ended;
            return result;
        }
        error_ = system_reason(error);
        result.what = What::failed;
        return result;
    }
    if (got == 0) {
        if (is_standard_input()) result.what = What::ended;
        else result = check_file();
        return result;
    }
    result.what = What::data;
    result.old = offset_ < old_until_;
    result.bytes = std::string_view(buffer_, got);
    offset_ += got;
    return result;
}

// At the end of the file: is the name another file now, or the file shorter?
LogSource::Read LogSource::check_file() {
    Read result;
    HANDLE file = system_->file;
    if (delete_pending(file)) {
        // Let go of it, so that a new file can take the name.
        system_->close();
        system_->awaiting_new = true;
        return result;
    }
    HANDLE named = open_by_name(path_);
    if (named == INVALID_HANDLE_VALUE) return result;  // gone for now: wait for it to come again
    if (!same_file(file, named)) {
        system_->close();
        system_->file = named;
        offset_ = 0;
        old_until_ = 0;
        result.what = What::replaced;
        return result;
    }
    CloseHandle(named);
    long long size = size_of(file);
    if (size >= 0 && size < offset_) {
        LARGE_INTEGER start{};
        SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
        offset_ = 0;
        old_until_ = 0;
        result.what = What::truncated;
    }
    return result;
}

void LogSource::wait(std::chrono::milliseconds timeout) {
    auto longest = std::clamp(timeout, std::chrono::milliseconds(0), LOOK_EVERY);
    DWORD ms = static_cast<DWORD>(longest.count());
    if (stop_event()) WaitForSingleObject(stop_event(), ms);
    else Sleep(ms);
}

}  // namespace sensorlog
