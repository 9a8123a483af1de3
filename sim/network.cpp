/*
 * Gives the driver core its own SimPorts, so calls reach simulated adapters.
 */
#include "sim/network.h"

namespace sim {

Network::Network(const devices::NetworkConfig &config, devices::Clock &clock)
    : DriverCore(std::make_unique<SimPorts>(config, clock)) {}

}  // namespace sim
