/*
 * Gives the process a mount namespace of its own with a small tmpfs in it, then writes one file
 * there until no byte fits.
 */
#include "tests/support/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string mount_small_file_system(const std::string &folder) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    // Without this, a shared mount would pass the tmpfs on to the namespace the process came from.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("the mounts cannot be made private: ") + std::strerror(errno);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") != 0)
        return std::string("no tmpfs may be mounted: ") + std::strerror(errno);
    return "";
}

std::string fill_file_system(const std::string &folder) {
    std::string path = folder + "/filler";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(65536, 'f');
    // Ends at the first write that fails, which is at once if the file could not be opened.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // The last bytes one at a time, so that not even one is left.
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    return path;
}
