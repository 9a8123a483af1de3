// Any text as the simulated network's description: it loads, or yields an
// error naming the source and a line; it never crashes or hangs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devices/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    auto config = devices::parse_network(text, "fuzz.toml");
    if (config) {
        for (const auto &adapter : config->adapters)
            if (adapter.port < 1 || adapter.port > 255) abort();
        return 0;
    }
    const std::string &error = config.reason();
    if (error.compare(0, 10, "fuzz.toml:") != 0 || error.size() < 12) abort();
    if (error[10] < '0' || error[10] > '9') abort();
    return 0;
}
