// The address lookup both systems' halves of the socket share: getaddrinfo
// and its answer are the same on each, and only their header differs, which
// the half includes before this one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/port/socket_system.h"

namespace serial::socket_system {

// The addresses of host and service (a port number) for a stream socket: 0,
// or getaddrinfo's code.
inline int resolve_stream(const std::string &host, const std::string &service, std::vector<Address> &addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) return resolved;
    for (addrinfo *address = found; address != nullptr; address = address->ai_next) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(address->ai_addr);
        addresses.push_back({address->ai_family, address->ai_socktype, address->ai_protocol,
                             std::vector<uint8_t>(bytes, bytes + address->ai_addrlen)});
    }
    freeaddrinfo(found);
    return 0;
}

}  // namespace serial::socket_system
