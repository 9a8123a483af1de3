/*
 * Routes a network address to the network opener and other paths to the local one.
 */
#include "serial/port.h"

#include "serial/port_network.h"

namespace serial {

OpenResult open_port(const std::string &path) {
    return is_network_address(path) ? open_network_port(path) : open_local_port(path);
}

}  // namespace serial
