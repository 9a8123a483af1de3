/*
 * Does the output folder's work with POSIX calls. OutputFolder::open makes the folder and keeps a
 * descriptor of it, and the files are then opened, renamed and removed by name relative to that
 * descriptor, so open must succeed before the rest is used. A NewFile goes through create, write
 * and commit, and its bytes stay under name.tmp until the rename; an AppendFile writes in place
 * and cuts back to size_ when a write fails. In both, a descriptor of -1 means that no file is
 * open, and a failure's reason is taken from errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/log/files/output.h"
#include "tools/log/files/output_posix.h"
#include "tools/log/files/write_all_posix.h"

namespace sensorlog::files {
namespace {

std::string reason() { return std::strerror(errno); }

// The failure the last system call gave, in errno.
outcome::Failure failed() { return outcome::failure(reason()); }

// Works from the far end back: for "out/a/b" with only "out" there, it calls itself for "out/a",
// which finds "out" and is made, and then makes "b". A path without a slash, or with its only
// slash at the start, has no parent to make.
outcome::Done make_folders(const std::string &folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return outcome::failure(std::strerror(ENOTDIR));
    }
    std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        outcome::Done parent = make_folders(folder.substr(0, slash));
        if (!parent) return parent;
    }
    // EEXIST counts as made: another process may have made the folder since the stat, and for
    // "out/" the call for the parent "out" has just done so.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return failed();
    return {};
}

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Why opening name in the folder failed: a link is named as such.
std::string open_failure(int dirfd, const std::string &name) {
    // Kept first, since the fstatat below may overwrite errno.
    int error = errno;
    struct stat info {};
    if (fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return "it is a link, which is never followed; remove it";
    return std::strerror(error);
}

// Done when fd is a regular file; else what it is, and fd is closed.
outcome::Done refuse_unless_regular(int &fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return failed();
    if (S_ISREG(info.st_mode)) return {};
    close(fd);
    fd = -1;
    return outcome::failure(std::string("it is ") + kind_of(info.st_mode) + ", not a file of the tool's; remove it");
}

// Opens name in the folder without following a link or waiting on a FIFO:
// its descriptor, or the reason it cannot be opened or is not a regular file.
outcome::Result<int> open_regular(int dirfd, const std::string &name, int flags) {
    int fd = openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return outcome::failure(open_failure(dirfd, name));
    outcome::Done regular = refuse_unless_regular(fd);
    if (!regular) return outcome::failure(regular.reason());
    // O_NONBLOCK served only the open, which would otherwise wait on a FIFO; the regular file goes
    // back to ordinary writes.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The size up to and with the last line end of a file open for reading.
long long whole_lines_size(int fd, long long size) {
    char buffer[4096];
    long long end = size;
    while (end > 0) {
        // Blocks are taken from the end backwards, so a long file costs little when its last line
        // end is near: for 10000 bytes the first block is 5904 to 10000, the next 1808 to 5904,
        // the last 0 to 1808.
        long long from = end > static_cast<long long>(sizeof buffer) ? end - static_cast<long long>(sizeof buffer) : 0;
        ssize_t got = pread(fd, buffer, static_cast<std::size_t>(end - from), static_cast<off_t>(from));
        // When the file cannot be read its full size is given, so that the caller cuts nothing
        // off.
        if (got <= 0) return size;
        for (ssize_t i = got; i > 0; i--)
            if (buffer[i - 1] == '\n') return from + i;
        end = from;
    }
    // Without a line end there is no whole line, and nothing is kept.
    return 0;
}

}  // namespace

// One write may take only a part of the text, so it goes on from where the last one stopped. On
// false, errno holds the reason and a part of the text may already be in the file.
bool write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A write that takes nothing sets no errno, and callers read their reason from there.
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct OutputFolder::System {
    int fd = -1;
};

OutputFolder::OutputFolder() : system_(std::make_unique<System>()) {}

OutputFolder::~OutputFolder() {
    if (system_->fd >= 0) close(system_->fd);
}

outcome::Done OutputFolder::open(const std::string &path) {
    path_ = path;
    outcome::Done made = make_folders(path);
    if (!made) return made;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed();
    // Set before the probe, which makes its file through this descriptor.
    system_->fd = fd;
    return probe();
}

outcome::Result<bool> OutputFolder::read_parts(const std::string &name, const Parts &take) const {
    int fd = openat(system_->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        return outcome::failure(open_failure(system_->fd, name));
    }
    outcome::Done regular = refuse_unless_regular(fd);
    if (!regular) return outcome::failure(regular.reason());
    char buffer[65536];
    ssize_t got = 0;
    // A read broken off by a signal is tried again; 0 is the end of the file and leaves the loop
    // with got at 0, an error with got below 0.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) take(std::string_view(buffer, static_cast<std::size_t>(got)));
    // Taken before close, which may change errno.
    std::string unread = got < 0 ? reason() : std::string();
    close(fd);
    if (!unread.empty()) return outcome::failure(unread);
    return true;
}

outcome::Done OutputFolder::remove(const std::string &name) const {
    if (unlinkat(system_->fd, name.c_str(), 0) != 0 && errno != ENOENT) return failed();
    return {};
}

NewFile::NewFile() : system_(std::make_unique<System>()) {}

NewFile::~NewFile() { discard(); }

bool NewFile::is_open() const { return system_->fd >= 0; }

outcome::Done NewFile::create(const OutputFolder &folder, const std::string &name) {
    start(folder, name);
    std::string beside = name + ".tmp";
    int dirfd = folder.system_->fd;
    // One left by a follower that was killed goes first: unlinking a link
    // removes the link, never what it names.
    if (unlinkat(dirfd, beside.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        return outcome::failure(folder.path_of(beside) + ": " + reason());
    // Read as well as written: the commit reads its last bytes back.
    int fd = openat(dirfd, beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return outcome::failure(folder.path_of(beside) + ": " + open_failure(dirfd, beside));
    system_->fd = fd;
    return {};
}

outcome::Done NewFile::write(const std::string &text) {
    if (!is_open()) return outcome::failure(std::strerror(EBADF));
    // After a failed write nothing more is written, so no later text can follow a gap, and the
    // first reason is the one given from then on.
    if (written_ && !write_all(system_->fd, text)) written_ = failed();
    return written_;
}

outcome::Done NewFile::commit(const Check &check) {
    if (!is_open()) return outcome::failure(std::strerror(EBADF));
    std::string failure = written_ ? std::string() : written_.reason();
    struct stat info {};
    if (failure.empty() && fstat(system_->fd, &info) != 0) failure = reason();
    long long size = static_cast<long long>(info.st_size);
    // With no known size only an empty file is refused here.
    if (failure.empty() && (check.size >= 0 ? size != check.size : size == 0))
        failure = "the file came out " + std::to_string(size) + " bytes long" +
                  (check.size >= 0 ? " of " + std::to_string(check.size) : std::string()) +
                  " (is the disk full?)";
    if (failure.empty() && !check.ending.empty()) {
        std::string last(check.ending.size(), '\0');
        auto from = static_cast<off_t>(size - static_cast<long long>(last.size()));
        // The size is compared first, so that pread is never given a negative offset. For 100
        // bytes and an ending of 8, it reads from 92.
        if (size < static_cast<long long>(last.size()) ||
            pread(system_->fd, last.data(), last.size(), from) != static_cast<ssize_t>(last.size()) ||
            last != check.ending)
            failure = "the file came out cut short (is the disk full?)";
    }
    // Before the rename, so that name does not come to stand for a file whose bytes are not yet on
    // the disk.
    if (failure.empty() && fsync(system_->fd) != 0) failure = reason();
    int fd = system_->fd;
    // From here the file counts as closed whatever close returns, and a later discard does
    // nothing.
    system_->fd = -1;
    if (close(fd) != 0 && failure.empty()) failure = reason();
    int dirfd = folder_->system_->fd;
    std::string beside = name_ + ".tmp";
    if (failure.empty() && renameat(dirfd, beside.c_str(), dirfd, name_.c_str()) != 0) failure = reason();
    if (failure.empty()) return {};
    unlinkat(dirfd, beside.c_str(), 0);
    return outcome::failure(failure);
}

// Does nothing after a commit, failed or not. While a file is open, the folder must outlive it, as
// folder_ is only a pointer to it.
void NewFile::discard() {
    if (!is_open()) return;
    close(system_->fd);
    system_->fd = -1;
    unlinkat(folder_->system_->fd, (name_ + ".tmp").c_str(), 0);
}

struct AppendFile::System {
    int fd = -1;
};

AppendFile::AppendFile() : system_(std::make_unique<System>()) {}

AppendFile::~AppendFile() {
    if (is_open()) close(system_->fd);
}

bool AppendFile::is_open() const { return system_->fd >= 0; }

outcome::Done AppendFile::open(const OutputFolder &folder, const std::string &name, bool keep) {
    path_ = folder.path_of(name);
    // With O_APPEND each write goes to the file's current end, so after a cut back the next one
    // needs no seek.
    outcome::Result<int> opened = open_regular(folder.system_->fd, name, O_RDWR | O_CREAT | O_APPEND);
    if (!opened) return outcome::failure(opened.reason());
    int fd = *opened;
    struct stat info {};
    fstat(fd, &info);
    // A line cut short by a follower that was killed is taken back.
    size_ = keep ? whole_lines_size(fd, static_cast<long long>(info.st_size)) : 0;
    // With keep, a file of 120 bytes whose last line end is byte 100 is cut to 100; without it,
    // any content is cut to 0.
    if (size_ != static_cast<long long>(info.st_size) && ftruncate(fd, static_cast<off_t>(size_)) != 0) {
        outcome::Failure failure = failed();
        close(fd);
        return failure;
    }
    system_->fd = fd;
    return {};
}

outcome::Done AppendFile::write(const std::string &text) {
    if (!is_open()) return outcome::failure(std::strerror(EBADF));
    if (write_all(system_->fd, text)) {
        // Grows only after the whole text is in, so size_ stays the place to cut back to.
        size_ += static_cast<long long>(text.size());
        return {};
    }
    std::string failure = reason();
    // A part of the text may have gone in: take it back, so that the file
    // holds whole lines only.
    if (ftruncate(system_->fd, static_cast<off_t>(size_)) != 0) failure += " (and cannot be cut back: " + reason() + ")";
    return outcome::failure(failure);
}

}  // namespace sensorlog::files
