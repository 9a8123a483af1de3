/*
 * Streams a saved log or standard input to a callback, and writes finished text to standard
 * output. read_saved_lines feeds a LineReader from read_saved_log, which has file_or_nothing check
 * a named path before opening it. Failures come back as outcome values carrying the system's
 * reason or a fixed text.
 */
#include "tools/log/reading/saved_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

namespace sensorlog::reading {
namespace {

constexpr std::size_t READ_SIZE = 65536;

struct FileCloser {
    void operator()(std::FILE *file) const {
        // Standard input was not opened here, so it stays open for the process.
        if (file != stdin) std::fclose(file);
    }
};

}  // namespace

std::string shown_name(const std::string &path) { return path == "-" ? "standard input" : path; }

outcome::Done file_or_nothing(const std::string &path) {
    namespace fs = std::filesystem;
    // With an error_code, status reports failure instead of throwing; the last return turns it
    // into the reason.
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    switch (status.type()) {
    case fs::file_type::regular:
    case fs::file_type::not_found: return {};  // opening it says why
    case fs::file_type::directory: return outcome::failure(std::strerror(EISDIR));
    case fs::file_type::fifo: return outcome::failure("it is a FIFO, not a file");
    case fs::file_type::character:
    case fs::file_type::block: return outcome::failure("it is a device, not a file");
    default: break;
    }
    return outcome::failure(error ? error.message() : "it is not a regular file");
}

outcome::Done read_saved_log(const std::string &path, const std::function<void(std::string_view)> &take) {
    if (path != "-") {
        outcome::Done file_kind = file_or_nothing(path);
        if (!file_kind) return outcome::failure(path + ": " + file_kind.reason());
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
    if (!file) return outcome::failure(path + ": " + std::strerror(errno));
    // Each fread overwrites this buffer, so take must use or copy its view before returning.
    std::vector<char> buffer(READ_SIZE);
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) take(std::string_view(buffer.data(), n));
    // fread gives 0 at the end and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get())) return outcome::failure(shown_name(path) + ": " + std::strerror(errno));
    return {};
}

outcome::Done read_saved_lines(const std::string &path, const LineReader::Receiver &line) {
    LineReader lines(line);
    outcome::Done read = read_saved_log(path, [&lines](std::string_view bytes) { lines.feed(bytes); });
    // After a failed read end() is not called, though earlier bytes were already fed.
    if (read) lines.end();
    return read;
}

outcome::Done print_out(const std::string &text) {
    // Text still held by cout must go out before what stdio writes.
    std::cout.flush();
    errno = 0;
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // fflush stands first so that it runs even after a short write.
    written = std::fflush(stdout) == 0 && written;
    if (written) return {};
    return outcome::failure(std::strerror(errno != 0 ? errno : EIO));
}

}  // namespace sensorlog::reading
