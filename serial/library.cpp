// The serial driver library: the driver core over the serial ports, whose
// lines talk to the serial adapter chip.
#include <memory>

#include "core/api.h"
#include "serial/serial_ports.h"

namespace core {

DriverCore &library_core() {
    static DriverCore core(std::make_unique<serial::SerialPorts>());
    return core;
}

}  // namespace core
