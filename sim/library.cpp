// The simulated network as the driver library: one process-wide network,
// described by the file named in WIRESIM_CONFIG, or the built-in default
// network when that variable is not set.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/api.h"
#include "devices/config.h"
#include "sim/network.h"

namespace core {

DriverCore &library_core() {
    static std::unique_ptr<sim::Network> instance = [] {
        devices::NetworkConfig config;
        std::string error;
        const char *path = std::getenv("WIRESIM_CONFIG");
        bool loaded = path != nullptr && *path != '\0'
                          ? devices::load_network(path, config, error)
                          : devices::parse_network(devices::DEFAULT_NETWORK, "default network", config, error);
        // A network that cannot be read has no adapters at all.
        if (!loaded) std::fprintf(stderr, "wiresim: %s; no adapter will answer\n", error.c_str());
        return std::make_unique<sim::Network>(config);
    }();
    return *instance;
}

}  // namespace core
