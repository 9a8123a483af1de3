#include <windows.h>

#include <memory>

#include "tools/log/files/output.h"
#include "tools/log/files/output_windows.h"
#include "tools/log/text/text_windows.h"

namespace sensorlog::files {
namespace {

std::string reason() { return text::system_reason(GetLastError()); }

// The failure the last system call gave, in GetLastError().
outcome::Failure failed() { return outcome::failure(reason()); }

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

outcome::Done make_folders(const std::string &folder) {
    std::wstring path = text::wide_path(folder);
    if (is_folder(path)) return {};
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return outcome::failure("it is a file, not a folder");
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return failed();
    // The parent first; a drive (C:) or the root is never made.
    std::size_t slash = folder.find_last_of("/\\");
    if (slash == std::string::npos || slash == 0 || folder[slash - 1] == ':') return failed();
    outcome::Done parent = make_folders(folder.substr(0, slash));
    if (!parent) return parent;
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
    return failed();
}

// Done when file is a plain file on a disk; else what it is, and file is closed.
// Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link is the link itself.
outcome::Done refuse_unless_regular(HANDLE &file) {
    BY_HANDLE_FILE_INFORMATION info{};
    std::string refused;
    if (!GetFileInformationByHandle(file, &info)) refused = reason();
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        refused = "it is a link, which is never followed; remove it";
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(file) != FILE_TYPE_DISK)
        refused = "it is not a regular file, not a file of the tool's; remove it";
    if (refused.empty()) return {};
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    return outcome::failure(refused);
}

long long size_of(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

bool move_to(HANDLE file, long long offset) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

// Reads count bytes at offset; false when they cannot all be read.
bool read_at(HANDLE file, long long offset, char *into, DWORD count) {
    DWORD got = 0;
    return move_to(file, offset) && ReadFile(file, into, count, &got, nullptr) != 0 && got == count;
}

// The size up to and with the last line end.
long long whole_lines_size(HANDLE file, long long size) {
    char buffer[4096];
    long long end = size;
    while (end > 0) {
        long long from = end > static_cast<long long>(sizeof buffer) ? end - static_cast<long long>(sizeof buffer) : 0;
        auto count = static_cast<DWORD>(end - from);
        if (!read_at(file, from, buffer, count)) return size;
        for (DWORD i = count; i > 0; i--)
            if (buffer[i - 1] == '\n') return from + i;
        end = from;
    }
    return 0;
}

}  // namespace

struct OutputFolder::System {};

OutputFolder::OutputFolder() : system_(std::make_unique<System>()) {}

OutputFolder::~OutputFolder() = default;

outcome::Done OutputFolder::open(const std::string &path) {
    path_ = path;
    outcome::Done made = make_folders(path);
    if (!made) return made;
    return probe();
}

outcome::Result<bool> OutputFolder::read_parts(const std::string &name, const Parts &take) const {
    HANDLE file = CreateFileW(text::wide_path(path_of(name)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
        return outcome::failure(text::system_reason(code));
    }
    outcome::Done regular = refuse_unless_regular(file);
    if (!regular) return outcome::failure(regular.reason());
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) take(std::string_view(buffer, got));
    CloseHandle(file);
    return true;
}

outcome::Done OutputFolder::remove(const std::string &name) const {
    if (DeleteFileW(text::wide_path(path_of(name)).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return failed();
}

NewFile::NewFile() : system_(std::make_unique<System>()) {}

NewFile::~NewFile() { discard(); }

bool NewFile::is_open() const { return system_->file != INVALID_HANDLE_VALUE; }

outcome::Done NewFile::create(const OutputFolder &folder, const std::string &name) {
    start(folder, name);
    std::string beside = folder.path_of(name + ".tmp");
    // One left by a follower that was killed goes first: deleting a link
    // removes the link, never what it names.
    DeleteFileW(text::wide_path(beside).c_str());
    HANDLE file = CreateFileW(text::wide_path(beside).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return outcome::failure(beside + ": " + reason());
    system_->file = file;
    return {};
}

outcome::Done NewFile::write(const std::string &text) {
    if (!is_open()) return outcome::failure(text::system_reason(ERROR_INVALID_HANDLE));
    if (written_ && !write_all(system_->file, text)) written_ = failed();
    return written_;
}

outcome::Done NewFile::commit(const Check &check) {
    if (!is_open()) return outcome::failure(text::system_reason(ERROR_INVALID_HANDLE));
    HANDLE file = system_->file;
    std::string failure = written_ ? std::string() : written_.reason();
    long long size = size_of(file);
    if (failure.empty() && (check.size >= 0 ? size != check.size : size <= 0))
        failure = "the file came out " + std::to_string(size) + " bytes long" +
                  (check.size >= 0 ? " of " + std::to_string(check.size) : std::string()) + " (is the disk full?)";
    if (failure.empty() && !check.ending.empty()) {
        std::string last(check.ending.size(), '\0');
        if (size < static_cast<long long>(last.size()) ||
            !read_at(file, size - static_cast<long long>(last.size()), last.data(), static_cast<DWORD>(last.size())) ||
            last != check.ending)
            failure = "the file came out cut short (is the disk full?)";
    }
    if (failure.empty() && !FlushFileBuffers(file)) failure = reason();
    CloseHandle(file);
    system_->file = INVALID_HANDLE_VALUE;
    std::wstring beside = text::wide_path(folder_->path_of(name_ + ".tmp"));
    // A reader that holds the old file open without letting it be replaced
    // makes this fail: the old file stays, and the next rewrite tries again.
    // A link in the old file's place is replaced itself, not followed.
    if (failure.empty() && MoveFileExW(beside.c_str(), text::wide_path(folder_->path_of(name_)).c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        failure = reason();
    if (failure.empty()) return {};
    DeleteFileW(beside.c_str());
    return outcome::failure(failure);
}

void NewFile::discard() {
    if (!is_open()) return;
    CloseHandle(system_->file);
    system_->file = INVALID_HANDLE_VALUE;
    DeleteFileW(text::wide_path(folder_->path_of(name_ + ".tmp")).c_str());
}

struct AppendFile::System {
    HANDLE file = INVALID_HANDLE_VALUE;
};

AppendFile::AppendFile() : system_(std::make_unique<System>()) {}

AppendFile::~AppendFile() {
    if (is_open()) CloseHandle(system_->file);
}

bool AppendFile::is_open() const { return system_->file != INVALID_HANDLE_VALUE; }

outcome::Done AppendFile::open(const OutputFolder &folder, const std::string &name, bool keep) {
    path_ = folder.path_of(name);
    // Others may read it, and rename or remove it, while it grows.
    HANDLE file = CreateFileW(text::wide_path(path_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed();
    outcome::Done regular = refuse_unless_regular(file);
    if (!regular) return regular;
    // A line cut short by a follower that was killed is taken back.
    long long length = size_of(file);
    size_ = keep ? whole_lines_size(file, length) : 0;
    if (!move_to(file, size_) || (size_ != length && SetEndOfFile(file) == 0)) {
        outcome::Failure failure = failed();
        CloseHandle(file);
        return failure;
    }
    system_->file = file;
    return {};
}

outcome::Done AppendFile::write(const std::string &text) {
    if (!is_open()) return outcome::failure(text::system_reason(ERROR_INVALID_HANDLE));
    HANDLE file = system_->file;
    if (write_all(file, text)) {
        size_ += static_cast<long long>(text.size());
        return {};
    }
    std::string failure = reason();
    // A part of the text may have gone in: take it back, so that the file
    // holds whole lines only.
    if (!move_to(file, size_) || SetEndOfFile(file) == 0) failure += " (and cannot be cut back: " + reason() + ")";
    return outcome::failure(failure);
}

}  // namespace sensorlog::files
