// The trace file on Windows: opened through the system's own call, so that a
// link is not followed and a folder is told as one.
#include "serial/port/trace.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "serial/port/windows_reason.h"

namespace serial {

namespace {

// Whether an open handle is a trace file, or why not: anything but a file on
// a disk (a device, a pipe), a reparse point (the link itself was opened,
// not followed) or a folder.
outcome::Done regular(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return outcome::failure(TraceFile::NOT_REGULAR);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == FALSE) return outcome::failure(reason_text(GetLastError()));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return outcome::failure(TraceFile::SYMBOLIC_LINK);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return outcome::failure(TraceFile::FOLDER);
    return {};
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
}  // namespace

outcome::Result<std::FILE *> open_regular_file(const std::string &path) {
    HANDLE handle = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return outcome::failure(open_refusal(path, GetLastError()));
    if (outcome::Done kept = regular(handle); !kept) {
        CloseHandle(handle);
        return outcome::failure(kept.reason());
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_TEXT);
    if (fd < 0) {
        std::string reason = std::strerror(errno);
        CloseHandle(handle);
        return outcome::failure(reason);
    }
    std::FILE *file = _fdopen(fd, "at");
    if (file == nullptr) {
        std::string reason = std::strerror(errno);
        _close(fd);
        return outcome::failure(reason);
    }
    return file;
}

}  // namespace serial
