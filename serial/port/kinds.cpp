// Every kind of port, by the prefix of the paths that name it: a new kind
// is one entry here and one file of its own.
#include <cctype>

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

// The known prefixes, as a message lists them.
std::string known_prefixes() {
    std::string list;
    for (const PortKind &kind : PORT_KINDS) list += std::string(list.empty() ? "" : " or ") + kind.prefix;
    return list;
}

bool in_scheme(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.'; }

// "name://" at the start of path, where name is a URL scheme (a letter, then
// letters, digits, '+', '-' or '.'): the length of the prefix, or 0.
std::size_t scheme_length(const std::string &path) {
    if (path.empty() || std::isalpha(static_cast<unsigned char>(path[0])) == 0) return 0;
    std::size_t at = 1;
    while (at < path.size() && in_scheme(path[at])) at++;
    return path.compare(at, 3, "://") == 0 ? at + 3 : 0;
}

// A path that starts like a URL of a kind of port not known here: a
// mistyped kind is named as one, not taken for a device's path.
OpenResult open_unknown_kind(const std::string &path) {
    return {OpenFailure::Other, "unknown kind of port '" + path.substr(0, scheme_length(path)) +
                                    "' (known: " + known_prefixes() + ", or a device's path)"};
}

}  // namespace

PortOpener opener_for(const std::string &path) {
    for (const PortKind &kind : PORT_KINDS)
        if (path.rfind(kind.prefix, 0) == 0) return kind.open;
    if (scheme_length(path) > 0) return open_unknown_kind;
    return open_local_port;
}

OpenResult open_port(const std::string &path) { return opener_for(path)(path); }

}  // namespace serial
