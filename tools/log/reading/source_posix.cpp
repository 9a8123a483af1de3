#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/log/files/console.h"
#include "tools/log/files/console_posix.h"
#include "tools/log/reading/source.h"

namespace sensorlog::reading {
namespace {

std::string folder_of(const std::string &path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

struct LogSource::System {
    int fd = -1;
    int notify_fd = -1;  // inotify, watching the log's folder once watching is set
    bool watching = false;

    void watch_folder(const std::string &path) {
        if (watching || notify_fd < 0) return;
        // Changes of the files in the folder, the log among them: it grows, is
        // made, renamed there, or removed.
        constexpr uint32_t CHANGES = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                     IN_CLOSE_WRITE | IN_ATTRIB;
        watching = inotify_add_watch(notify_fd, folder_of(path).c_str(), CHANGES) >= 0;
    }
};

LogSource::LogSource(std::string path) : path_(std::move(path)), system_(std::make_unique<System>()) {
    if (!is_standard_input()) system_->notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

LogSource::~LogSource() {
    if (system_->fd >= 0 && system_->fd != STDIN_FILENO) close(system_->fd);
    if (system_->notify_fd >= 0) close(system_->notify_fd);
}

outcome::Done LogSource::open() {
    if (system_->fd >= 0) return {};
    if (is_standard_input()) {
        system_->fd = STDIN_FILENO;
        return {};
    }
    system_->watch_folder(path_);
    system_->fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (system_->fd < 0) {
        outcome::Failure unopened = outcome::failure(std::strerror(errno));
        // A file that comes later came while following: all of it is new.
        opened_before_ = true;
        return unopened;
    }
    struct stat info {};
    if (fstat(system_->fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(system_->fd);
        system_->fd = -1;
        return outcome::failure(std::strerror(EISDIR));
    }
    start_again();
    long long size = static_cast<long long>(info.st_size);
    if (!opened_before_) {
        old_until_ = size;
        // Where a follower before stopped in this same file, reading goes on.
        if (!resume_identity_.empty() && identity() == resume_identity_ && S_ISREG(info.st_mode) &&
            size >= resume_offset_ && lseek(system_->fd, static_cast<off_t>(resume_offset_), SEEK_SET) >= 0) {
            offset_ = resume_offset_;
            resumed_ = true;
        }
    }
    opened_before_ = true;
    return {};
}

std::string LogSource::identity() const {
    struct stat info {};
    if (is_standard_input() || system_->fd < 0 || fstat(system_->fd, &info) != 0) return "";
    return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(info.st_ino));
}

long long LogSource::open_size() const {
    struct stat info {};
    if (system_->fd < 0 || fstat(system_->fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<long long>(info.st_size);
}

std::optional<std::string> LogSource::bytes_at(long long offset, std::size_t count) const {
    std::string bytes(count, '\0');
    ssize_t got = pread(system_->fd, bytes.data(), count, static_cast<off_t>(offset));
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

LogSource::Read LogSource::read() {
    Read result;
    if (system_->fd < 0) return result;
    std::size_t want = sizeof buffer_;
    // Old bytes and new ones come in separate reads, so that each part is stamped right.
    if (offset_ < old_until_) want = std::min<std::size_t>(want, static_cast<std::size_t>(old_until_ - offset_));
    if (is_standard_input()) {
        struct pollfd ready = {system_->fd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) return result;
    }
    ssize_t got = ::read(system_->fd, buffer_, want);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return result;
        result.reason = std::strerror(errno);
        result.what = What::failed;
        return result;
    }
    if (got == 0) {
        if (is_standard_input()) result.what = What::ended;
        else result = check_file();
        return result;
    }
    // A file cut and written again past where it was read is read again
    // from its start, not on from there.
    if (!is_standard_input() && open_size() >= 0 && rewritten()) return read_again(result);
    result.what = What::data;
    result.old = offset_ < old_until_;
    result.bytes = std::string_view(buffer_, static_cast<std::size_t>(got));
    remember(result.bytes);
    offset_ += got;
    return result;
}

// At the end of the file: is the name another file now, or the file shorter?
LogSource::Read LogSource::check_file() {
    Read result;
    struct stat named {}, open_file {};
    if (fstat(system_->fd, &open_file) != 0) return result;
    if (stat(path_.c_str(), &named) != 0) return result;  // gone for now: wait for it to come again
    if (named.st_ino != open_file.st_ino || named.st_dev != open_file.st_dev) {
        int replacement = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (replacement < 0) return result;
        close(system_->fd);
        system_->fd = replacement;
        start_again();
        result.what = What::replaced;
        return result;
    }
    if (S_ISREG(open_file.st_mode) && rewritten()) return read_again(result);
    return result;
}

LogSource::Read LogSource::read_again(Read &result) {
    lseek(system_->fd, 0, SEEK_SET);
    start_again();
    result.what = What::truncated;
    return result;
}

void LogSource::wait(std::chrono::milliseconds timeout) {
    struct pollfd waits[2] = {};
    nfds_t count = 0;
    int watched = is_standard_input() ? system_->fd : (system_->watching ? system_->notify_fd : -1);
    if (watched >= 0) waits[count++] = {watched, POLLIN, 0};
    if (files::stop_fd() >= 0) waits[count++] = {files::stop_fd(), POLLIN, 0};
    // Without the system's notice (a folder that cannot be watched) the file is looked at every 200 ms.
    auto longest = watched >= 0 ? timeout : std::min(timeout, std::chrono::milliseconds(200));
    int ms = static_cast<int>(std::max<long long>(0, longest.count()));
    if (poll(waits, count, ms) > 0 && !is_standard_input() && system_->watching) {
        char events[4096];
        while (::read(system_->notify_fd, events, sizeof events) > 0) {
        }
    }
}

}  // namespace sensorlog::reading
