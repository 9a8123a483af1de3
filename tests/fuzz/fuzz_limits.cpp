// Any text as a limits file: it loads with at least one limit, or yields an
// error naming the source and a line (or that it holds no limit); it never
// crashes or hangs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/log/report/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    auto read = sensorlog::report::parse_limits(text, "fuzz.toml");
    if (read) {
        const sensorlog::report::Limits &limits = *read;
        if (limits.source != "fuzz.toml" || limits.limits.empty()) abort();
        for (const auto &limit : limits.limits) {
            if (limit.line < 1 || limit.name.find('.') == std::string::npos || !limit.figure) abort();
            if (limit.bound == sensorlog::report::Bound::Within && !(limit.low <= limit.high)) abort();
        }
        return 0;
    }
    const std::string &error = read.reason();
    if (error.compare(0, 26, "fuzz.toml: no limits in it") == 0) return 0;
    if (error.compare(0, 10, "fuzz.toml:") != 0 || error.size() < 12) abort();
    if (error[10] < '0' || error[10] > '9') abort();
    return 0;
}
