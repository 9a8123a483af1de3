#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/log/console.h"
#include "tools/log/log_source.h"

namespace sensorlog {
namespace {

std::string folder_of(const std::string &path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

LogSource::LogSource(std::string path) : path_(std::move(path)) {
    if (!is_standard_input()) notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

LogSource::~LogSource() {
    if (fd_ >= 0 && fd_ != STDIN_FILENO) close(fd_);
    if (notify_fd_ >= 0) close(notify_fd_);
}

void LogSource::watch_folder() {
    if (watching_ || notify_fd_ < 0) return;
    // Changes of the files in the folder, the log among them: it grows, is
    // made, renamed there, or removed.
    constexpr uint32_t CHANGES = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE |
                                 IN_ATTRIB;
    watching_ = inotify_add_watch(notify_fd_, folder_of(path_).c_str(), CHANGES) >= 0;
}

bool LogSource::open() {
    if (fd_ >= 0) return true;
    if (is_standard_input()) {
        fd_ = STDIN_FILENO;
        return true;
    }
    watch_folder();
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        // A file that comes later came while following: all of it is new.
        opened_before_ = true;
        return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        error_ = std::strerror(EISDIR);
        close(fd_);
        fd_ = -1;
        return false;
    }
    offset_ = 0;
    old_until_ = opened_before_ ? 0 : static_cast<long long>(info.st_size);
    opened_before_ = true;
    return true;
}

LogSource::Read LogSource::read() {
    Read result;
    if (fd_ < 0) return result;
    std::size_t want = sizeof buffer_;
    // Old bytes and new ones come in separate reads, so that each part is stamped right.
    if (offset_ < old_until_) want = std::min<std::size_t>(want, static_cast<std::size_t>(old_until_ - offset_));
    if (is_standard_input()) {
        struct pollfd ready = {fd_, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) return result;
    }
    ssize_t got = ::read(fd_, buffer_, want);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return result;
        error_ = std::strerror(errno);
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
    result.bytes = std::string_view(buffer_, static_cast<std::size_t>(got));
    offset_ += got;
    return result;
}

// At the end of the file: is the name another file now, or the file shorter?
LogSource::Read LogSource::check_file() {
    Read result;
    struct stat named {}, open_file {};
    if (fstat(fd_, &open_file) != 0) return result;
    if (stat(path_.c_str(), &named) != 0) return result;  // gone for now: wait for it to come again
    if (named.st_ino != open_file.st_ino || named.st_dev != open_file.st_dev) {
        int replacement = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (replacement < 0) return result;
        close(fd_);
        fd_ = replacement;
        offset_ = 0;
        old_until_ = 0;
        result.what = What::replaced;
        return result;
    }
    if (static_cast<long long>(open_file.st_size) < offset_) {
        lseek(fd_, 0, SEEK_SET);
        offset_ = 0;
        old_until_ = 0;
        result.what = What::truncated;
    }
    return result;
}

void LogSource::wait(std::chrono::milliseconds timeout) {
    struct pollfd waits[2] = {};
    nfds_t count = 0;
    int watched = is_standard_input() ? fd_ : (watching_ ? notify_fd_ : -1);
    if (watched >= 0) waits[count++] = {watched, POLLIN, 0};
    if (stop_fd() >= 0) waits[count++] = {stop_fd(), POLLIN, 0};
    // Without the system's notice (a folder that cannot be watched) the file is looked at every 200 ms.
    auto longest = watched >= 0 ? timeout : std::min(timeout, std::chrono::milliseconds(200));
    int ms = static_cast<int>(std::max<long long>(0, longest.count()));
    if (poll(waits, count, ms) > 0 && !is_standard_input() && watching_) {
        char events[4096];
        while (::read(notify_fd_, events, sizeof events) > 0) {
        }
    }
}

}  // namespace sensorlog
