/*
 * Reads the process's stat line once, splits what follows the name at spaces and turns two tick
 * counts into seconds.
 */
#include "bench/process_cpu.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

double cpu_seconds_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name can itself hold spaces and parentheses, so only the last one ends it.
    std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return 0;
    // After the name: state, then fields 4 on; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    std::size_t at = close_paren + 2;
    while (at < text.size()) {
        std::size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (fields.size() < 13) return 0;
    // fields[0] is field 3, so field 14 is at 14 - 3 = 11.
    double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
