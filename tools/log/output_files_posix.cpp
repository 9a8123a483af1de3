/*
 * Makes the output folder and writes its files with POSIX calls. The functions that return text
 * give "" for success, else the reason from errno. replace_file and AppendFile both write through
 * write_all, which can stop partway: the first hides that behind a rename, the second cuts the
 * file back to size_, the length of the writes that went in whole.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/log/output_files.h"
#include "tools/log/write_all_posix.h"

namespace sensorlog {
namespace {

std::string reason() { return std::strerror(errno); }

// Works up to the first folder that exists, then makes the missing ones on the way back. EEXIST
// counts as success: for "a/b/" the parent call makes "a/b", and mkdir of "a/b/" then finds it
// there.
std::string make_folders(const std::string &folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? "" : std::strerror(ENOTDIR);
    std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        std::string parent = make_folders(folder.substr(0, slash));
        if (!parent.empty()) return parent;
    }
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return reason();
    return "";
}

}  // namespace

// write may take less than it was given: of 10 bytes it may take 6, and the next round sends 4
// from offset 6. On false, errno holds the reason and a first part may already be written.
bool write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string prepare_folder(const std::string &folder) {
    std::string made = make_folders(folder);
    return made.empty() ? folder_is_writable(folder) : made;
}

std::string folder_is_writable(const std::string &folder) {
    std::string probe = folder + "/.sensortest-log-probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return reason();
    close(fd);
    unlink(probe.c_str());
    return "";
}

std::string replace_file(const std::string &path, const std::string &content, bool to_disk) {
    std::string beside = path + ".tmp";
    int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return reason();
    bool written = write_all(fd, content) && (!to_disk || fsync(fd) == 0);
    // The reason is kept before close and unlink, which can change errno.
    std::string failure = written ? "" : reason();
    if (close(fd) != 0 && written) failure = reason();
    if (failure.empty() && rename(beside.c_str(), path.c_str()) != 0) failure = reason();
    if (!failure.empty()) unlink(beside.c_str());
    return failure;
}

struct AppendFile::System {
    int fd = -1;
};

AppendFile::AppendFile() : system_(std::make_unique<System>()) {}

AppendFile::~AppendFile() {
    if (is_open()) close(system_->fd);
}

bool AppendFile::is_open() const { return system_->fd >= 0; }

std::string AppendFile::open(const std::string &path) {
    path_ = path;
    // O_APPEND puts each write at the current end, so after ftruncate the next text follows the
    // last whole one without a seek.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return reason();
    system_->fd = fd;
    return "";
}

std::string AppendFile::write(const std::string &text) {
    if (!is_open()) return std::strerror(EBADF);
    if (write_all(system_->fd, text)) {
        size_ += static_cast<long long>(text.size());
        return "";
    }
    // size_ still has the length before this text: with 300 bytes in the file and 20 of 50
    // written, the file is cut from 320 to 300.
    std::string failure = reason();
    // A part of the text may have gone in: take it back, so that the file
    // holds whole lines only.
    if (ftruncate(system_->fd, static_cast<off_t>(size_)) != 0) failure += " (and cannot be cut back: " + reason() + ")";
    return failure;
}

}  // namespace sensorlog
