#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/log/files/console.h"
#include "tools/log/files/console_windows.h"
#include "tools/log/reading/source.h"
#include "tools/log/text/text_windows.h"

namespace sensorlog::reading {
namespace {

// How often a file is looked at while nothing changes: a row still comes
// well within 100 ms of its line. The change notices of a folder come late
// for a file that another process keeps open, so there is nothing to wait on.
constexpr std::chrono::milliseconds LOOK_EVERY{50};

// Another process may write, rename and remove the log while it is read.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_by_name(const std::string &path) {
    return CreateFileW(text::wide_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

bool is_folder(const std::string &path) {
    DWORD attributes = GetFileAttributesW(text::wide_path(path).c_str());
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
    return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) != 0 && info.DeletePending != 0;
}

long long size_of(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

}  // namespace

// Standard input read by a thread of its own, as whatever it is (a pipe, a
// file, a console) can only be read by a call that waits: the follower
// takes what came without waiting, and wakes as soon as something does.
class Inbox {
public:
    Inbox() : ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Inbox() {
        if (ready_) CloseHandle(ready_);
    }
    Inbox(const Inbox &) = delete;
    Inbox &operator=(const Inbox &) = delete;

    // Reads input until it ends; the reader waits while the follower has
    // enough to take, so that what is held stays bounded.
    static void start(const std::shared_ptr<Inbox> &inbox, HANDLE input) {
        std::thread([inbox, input] { inbox->read_all(input); }).detach();
    }

    // Signalled while there is something to take.
    HANDLE ready() const { return ready_; }

    // The next part, or the end (ended set, error the system's code or 0), or nothing yet.
    std::optional<std::string> take(bool &ended, DWORD &error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (parts_.empty()) {
            ended = ended_;
            error = error_;
            return std::nullopt;
        }
        std::string part = std::move(parts_.front());
        parts_.pop_front();
        if (parts_.empty() && !ended_ && ready_) ResetEvent(ready_);
        room_.notify_one();
        return part;
    }

private:
    static constexpr std::size_t PARTS_HELD = 4;
    static constexpr DWORD PART_SIZE = 65536;

    void read_all(HANDLE input) {
        std::string buffer(PART_SIZE, '\0');
        for (;;) {
            DWORD got = 0;
            BOOL read = input != nullptr ? ReadFile(input, buffer.data(), PART_SIZE, &got, nullptr) : FALSE;
            if (!input) SetLastError(ERROR_HANDLE_EOF);
            DWORD error = read ? 0 : GetLastError();
            std::unique_lock<std::mutex> lock(mutex_);
            if (!read || got == 0) {
                ended_ = true;
                // The end of a pipe or of a console's input is an end, not a fault.
                if (error != ERROR_BROKEN_PIPE && error != ERROR_OPERATION_ABORTED && error != ERROR_HANDLE_EOF)
                    error_ = error;
                if (ready_) SetEvent(ready_);
                return;
            }
            room_.wait(lock, [this] { return parts_.size() < PARTS_HELD; });
            parts_.emplace_back(buffer.data(), got);
            if (ready_) SetEvent(ready_);
        }
    }

    HANDLE ready_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<std::string> parts_;
    bool ended_ = false;
    DWORD error_ = 0;
};

struct LogSource::System {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool awaiting_new = false;  // the log was removed: the next file under its name replaces it
    std::shared_ptr<Inbox> inbox;  // standard input's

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

outcome::Done LogSource::open() {
    if (system_->is_open() || system_->inbox) return {};
    if (is_standard_input()) {
        system_->inbox = std::make_shared<Inbox>();
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        // No standard input at all reads as one that has ended.
        Inbox::start(system_->inbox, input != INVALID_HANDLE_VALUE ? input : nullptr);
        return {};
    }
    if (is_folder(path_)) {
        opened_before_ = true;
        return outcome::failure("it is a folder");
    }
    system_->file = open_by_name(path_);
    if (!system_->is_open()) {
        outcome::Failure unopened = outcome::failure(text::system_reason(GetLastError()));
        // A file that comes later came while following: all of it is new.
        opened_before_ = true;
        return unopened;
    }
    start_again();
    long long size = std::max(0LL, size_of(system_->file));
    if (!opened_before_) {
        old_until_ = size;
        // Where a follower before stopped in this same file, reading goes on.
        if (!resume_identity_.empty() && identity() == resume_identity_ && size >= resume_offset_) {
            LARGE_INTEGER at{};
            at.QuadPart = resume_offset_;
            if (SetFilePointerEx(system_->file, at, nullptr, FILE_BEGIN)) {
                offset_ = resume_offset_;
                resumed_ = true;
            }
        }
    }
    opened_before_ = true;
    return {};
}

std::string LogSource::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (is_standard_input() || !system_->is_open() || !GetFileInformationByHandle(system_->file, &info)) return "";
    unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

long long LogSource::open_size() const { return system_->is_open() ? size_of(system_->file) : -1; }

std::optional<std::string> LogSource::bytes_at(long long offset, std::size_t count) const {
    HANDLE file = system_->file;
    std::string bytes(count, '\0');
    LARGE_INTEGER at{}, here{}, none{};
    at.QuadPart = offset;
    if (!SetFilePointerEx(file, none, &here, FILE_CURRENT)) return std::nullopt;
    DWORD got = 0;
    bool done = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 &&
                ReadFile(file, bytes.data(), static_cast<DWORD>(count), &got, nullptr) != 0;
    // Reading goes on where it was.
    SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
    if (!done) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

LogSource::Read LogSource::read() {
    Read result;
    if (is_standard_input()) {
        bool ended = false;
        DWORD failure = 0;
        std::optional<std::string> part = system_->inbox->take(ended, failure);
        if (part) {
            std::copy(part->begin(), part->end(), buffer_);
            result.what = What::data;
            result.bytes = std::string_view(buffer_, part->size());
            offset_ += static_cast<long long>(part->size());
        } else if (ended) {
            result.what = failure != 0 ? What::failed : What::ended;
            if (failure != 0) result.reason = text::system_reason(failure);
        }
        return result;
    }
    if (!system_->is_open()) {
        if (!system_->awaiting_new) return result;
        // The log was removed: a file under its name again is a new one.
        system_->file = open_by_name(path_);
        if (!system_->is_open()) return result;
        system_->awaiting_new = false;
        start_again();
        result.what = What::replaced;
        return result;
    }
    std::size_t want = sizeof buffer_;
    // Old bytes and new ones come in separate reads, so that each part is stamped right.
    if (offset_ < old_until_) want = std::min<std::size_t>(want, static_cast<std::size_t>(old_until_ - offset_));
    DWORD got = 0;
    if (!ReadFile(system_->file, buffer_, static_cast<DWORD>(want), &got, nullptr)) {
        result.reason = text::system_reason(GetLastError());
        result.what = What::failed;
        return result;
    }
    if (got == 0) return check_file();
    // A file cut and written again past where it was read is read again
    // from its start, not on from there.
    if (rewritten()) return read_again(result);
    result.what = What::data;
    result.old = offset_ < old_until_;
    result.bytes = std::string_view(buffer_, got);
    remember(result.bytes);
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
        start_again();
        result.what = What::replaced;
        return result;
    }
    CloseHandle(named);
    if (rewritten()) return read_again(result);
    return result;
}

LogSource::Read LogSource::read_again(Read &result) {
    LARGE_INTEGER start{};
    SetFilePointerEx(system_->file, start, nullptr, FILE_BEGIN);
    start_again();
    result.what = What::truncated;
    return result;
}

void LogSource::wait(std::chrono::milliseconds timeout) {
    // Standard input's thread wakes the wait; a file is looked at again soon.
    HANDLE waits[2] = {};
    DWORD count = 0;
    if (system_->inbox && system_->inbox->ready()) waits[count++] = system_->inbox->ready();
    if (files::stop_event()) waits[count++] = files::stop_event();
    auto longest = system_->inbox ? std::max(timeout, std::chrono::milliseconds(0))
                                  : std::clamp(timeout, std::chrono::milliseconds(0), LOOK_EVERY);
    DWORD ms = static_cast<DWORD>(longest.count());
    if (count > 0) WaitForMultipleObjects(count, waits, FALSE, ms);
    else Sleep(ms);
}

}  // namespace sensorlog::reading
