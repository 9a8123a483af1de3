// The trace file on POSIX systems.
#include "serial/port/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace serial {

namespace {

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
}  // namespace

outcome::Result<std::FILE *> open_regular_file(const std::string &path) {
    struct stat found {};
    if (lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) return outcome::failure(refusal(found.st_mode));
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return outcome::failure(open_refusal(errno));
    const bool examined = fstat(fd, &found) == 0;
    const bool regular = examined && S_ISREG(found.st_mode);
    if (std::FILE *file = regular ? fdopen(fd, "a") : nullptr) return file;
    std::string reason = examined && !regular ? refusal(found.st_mode) : std::strerror(errno);
    ::close(fd);
    return outcome::failure(reason);
}

}  // namespace serial
