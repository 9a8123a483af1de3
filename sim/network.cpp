#include "sim/network.h"

#include "sim/memory_device.h"
#include "sim/sensor_device.h"

namespace wiresim {

Network::Network(const NetworkConfig &config, Clock &clock) : DriverCore(std::make_unique<SimPorts>(config, clock)) {}

SensorDevice *Network::find_sensor(const Rom &rom) {
    Device *found = find_device(rom);
    return found == nullptr ? nullptr : dynamic_cast<SensorDevice *>(found->model.get());
}

MemoryDevice *Network::find_memory(const Rom &rom) {
    Device *found = find_device(rom);
    return found == nullptr ? nullptr : dynamic_cast<MemoryDevice *>(found->model.get());
}

}  // namespace wiresim
