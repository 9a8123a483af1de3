// Any text as the adapter emulator's configuration: a network description with its
// [adapter.serial] tables. It loads, or yields an error naming the source
// and a line; it never crashes or hangs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emulator/serial_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    emulator::EmulatorConfig config;
    std::string error;
    if (emulator::parse_emulator_config(text, "fuzz.toml", config, error)) {
        if (!error.empty()) abort();
        for (const auto &adapter : config.network.adapters)
            if (adapter.port < 1 || adapter.port > 255) abort();
        if (config.serial.size() != config.network.adapters.size()) abort();
        return 0;
    }
    if (error.compare(0, 10, "fuzz.toml:") != 0 || error.size() < 12) abort();
    if (error[10] < '0' || error[10] > '9') abort();
    if (!config.network.adapters.empty() || !config.serial.empty()) abort();
    return 0;
}
