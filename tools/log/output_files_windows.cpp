#include <windows.h>

#include <memory>

#include "tools/log/output_files.h"
#include "tools/log/text_windows.h"

namespace sensorlog {
namespace {

std::string reason() { return system_reason(GetLastError()); }

// Writes all of text to file; false on the first failure (GetLastError says why).
bool write_all(HANDLE file, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        done += written;
    }
    return true;
}

bool is_folder(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string make_folders(const std::string &folder) {
    std::wstring path = wide_path(folder);
    if (is_folder(path)) return "";
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return "it is a file, not a folder";
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return "";
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return reason();
    // The parent first; a drive (C:) or the root is never made.
    std::size_t slash = folder.find_last_of("/\\");
    if (slash == std::string::npos || slash == 0 || folder[slash - 1] == ':') return reason();
    std::string parent = make_folders(folder.substr(0, slash));
    if (!parent.empty()) return parent;
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return "";
    return reason();
}

}  // namespace

std::string prepare_folder(const std::string &folder) {
    std::string made = make_folders(folder);
    return made.empty() ? folder_is_writable(folder) : made;
}

std::string folder_is_writable(const std::string &folder) {
    std::wstring probe = wide_path(folder + "/.sensortest-log-probe");
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return reason();
    CloseHandle(file);
    return "";
}

std::string replace_file(const std::string &path, const std::string &content, bool to_disk) {
    std::wstring beside = wide_path(path + ".tmp");
    HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return reason();
    bool written = write_all(file, content) && (!to_disk || FlushFileBuffers(file) != 0);
    std::string failure = written ? "" : reason();
    CloseHandle(file);
    // A reader that holds the old file open without letting it be replaced
    // makes this fail: the old file stays, and the next rewrite tries again.
    if (failure.empty() &&
        MoveFileExW(beside.c_str(), wide_path(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        failure = reason();
    if (!failure.empty()) DeleteFileW(beside.c_str());
    return failure;
}

struct AppendFile::System {
    HANDLE file = INVALID_HANDLE_VALUE;
};

AppendFile::AppendFile() : system_(std::make_unique<System>()) {}

AppendFile::~AppendFile() {
    if (is_open()) CloseHandle(system_->file);
}

bool AppendFile::is_open() const { return system_->file != INVALID_HANDLE_VALUE; }

std::string AppendFile::open(const std::string &path) {
    path_ = path;
    // Others may read it, and rename or remove it, while it grows.
    HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return reason();
    system_->file = file;
    return "";
}

std::string AppendFile::write(const std::string &text) {
    if (!is_open()) return system_reason(ERROR_INVALID_HANDLE);
    HANDLE file = system_->file;
    if (write_all(file, text)) {
        size_ += static_cast<long long>(text.size());
        return "";
    }
    std::string failure = reason();
    // A part of the text may have gone in: take it back, so that the file
    // holds whole lines only.
    LARGE_INTEGER size{};
    size.QuadPart = size_;
    if (!SetFilePointerEx(file, size, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        failure += " (and cannot be cut back: " + reason() + ")";
    return failure;
}

}  // namespace sensorlog
