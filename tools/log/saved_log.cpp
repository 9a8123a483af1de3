/*
 * Reads a whole log into memory from a file or, for "-", from standard input, and reports a
 * failure as text in error.
 */
#include "tools/log/saved_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sensorlog {
namespace {

// Standard input belongs to the process, so it is left open when the pointer goes; files opened
// here are closed on every return.
struct FileCloser {
    void operator()(std::FILE *file) const {
        if (file != stdin) std::fclose(file);
    }
};

}  // namespace

std::string shown_name(const std::string &path) { return path == "-" ? "standard input" : path; }

std::optional<std::string> read_saved_log(const std::string &path, std::string &error) {
    errno = 0;
    // Binary mode keeps the file's bytes, line ends included, as they are.
    std::unique_ptr<std::FILE, FileCloser> file(path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    // fread gives 0 both at the end and on an error, so the two are told apart here; text read
    // before an error is dropped.
    if (std::ferror(file.get())) {
        error = shown_name(path) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // An empty log comes back as an empty string, not as nothing.
    return text;
}

}  // namespace sensorlog
