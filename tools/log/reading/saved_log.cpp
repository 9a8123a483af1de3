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
        if (file != stdin) std::fclose(file);
    }
};

}  // namespace

std::string shown_name(const std::string &path) { return path == "-" ? "standard input" : path; }

std::string not_a_regular_file(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    switch (status.type()) {
    case fs::file_type::regular:
    case fs::file_type::not_found: return "";  // opening it says why
    case fs::file_type::directory: return std::strerror(EISDIR);
    case fs::file_type::fifo: return "it is a FIFO, not a file";
    case fs::file_type::character:
    case fs::file_type::block: return "it is a device, not a file";
    default: break;
    }
    return error ? error.message() : "it is not a regular file";
}

bool read_saved_log(const std::string &path, std::string &error, const std::function<void(std::string_view)> &take) {
    if (path != "-") {
        std::string refused = not_a_regular_file(path);
        if (!refused.empty()) {
            error = path + ": " + refused;
            return false;
        }
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(READ_SIZE);
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) take(std::string_view(buffer.data(), n));
    if (std::ferror(file.get())) {
        error = shown_name(path) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool read_saved_lines(const std::string &path, std::string &error, const LineReader::Receiver &line) {
    LineReader lines(line);
    if (!read_saved_log(path, error, [&lines](std::string_view bytes) { lines.feed(bytes); })) return false;
    lines.end();
    return true;
}

std::string print_out(const std::string &text) {
    std::cout.flush();
    errno = 0;
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    written = std::fflush(stdout) == 0 && written;
    if (written) return "";
    return std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace sensorlog::reading
