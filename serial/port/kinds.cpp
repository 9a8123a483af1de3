// Every kind of port, by the prefix of the paths that name it: a new kind
// is one entry here and one file of its own.
#include "serial/port/network.h"
#include "serial/port/port.h"

namespace serial {

namespace {

struct PortKind {
    const char *prefix;
    PortOpener open;
};

const PortKind PORT_KINDS[] = {
    {RFC2217_PREFIX, open_network_port},
    {RAW_PREFIX, open_network_port},
};

}  // namespace

PortOpener opener_for(const std::string &path) {
    for (const PortKind &kind : PORT_KINDS)
        if (path.rfind(kind.prefix, 0) == 0) return kind.open;
    return open_local_port;
}

OpenResult open_port(const std::string &path) { return opener_for(path)(path); }

}  // namespace serial
