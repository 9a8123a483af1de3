#include "sim/network.h"

namespace wiresim {

Network::Network(const NetworkConfig &config, Clock &clock) : DriverCore(std::make_unique<SimPorts>(config, clock)) {}

}  // namespace wiresim
