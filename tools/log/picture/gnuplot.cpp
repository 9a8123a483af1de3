/*
 * Walks a PATH value from left to right and gives the first match, leaving the separator and the
 * file test to the system's part.
 */
#include "tools/log/picture/gnuplot.h"

namespace sensorlog::picture {

std::optional<std::string> find_on_path(const std::string &name, const std::string &path) {
    const char separator = path_list_separator();
    std::size_t start = 0;
    // Equality counts too: in "/bin:" start reaches 5, the size, and the empty folder after the
    // separator is still tried.
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(start, end - start);
        if (auto found = program_in(folder.empty() ? std::string(".") : folder, name)) return found;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace sensorlog::picture
