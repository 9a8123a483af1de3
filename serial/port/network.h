// The byte port of an adapter on another machine, behind a network serial
// server: rfc2217://HOST:PORT speaks Telnet with the COM port option, so the
// rate, the data format, the modem lines, breaks and purges go to the
// server's serial port; socket://HOST:PORT is a server in raw TCP mode, whose
// port stays at the rate its configuration gives (9600 bit/s for the chip).
#pragma once

#include <optional>
#include <string>

#include "serial/port/port.h"

namespace serial {

struct NetworkAddress {
    enum class Protocol { Rfc2217, Raw };
    Protocol protocol = Protocol::Rfc2217;
    std::string host;     // a name, an IPv4 address, or an IPv6 address without its brackets
    std::string service;  // the TCP port, 1 to 65535, in decimal
};

// The prefixes of the paths that name a network port.
constexpr const char *RFC2217_PREFIX = "rfc2217://";
constexpr const char *RAW_PREFIX = "socket://";

// The parts of PROTOCOL://HOST:PORT; nullopt when the rest is not HOST:PORT
// (an IPv6 address in brackets: rfc2217://[::1]:3003).
std::optional<NetworkAddress> parse_network_address(const std::string &path);

// Connecting may take this long: a server that is down costs a port scan
// no more.
constexpr Micros CONNECT_DEADLINE_US = 1'500'000;
// How long the server may take to agree to the COM port option.
constexpr Micros NEGOTIATION_DEADLINE_US = 1'000'000;
// How long the server may take to confirm a setting; one that stays silent
// is not waited for again.
constexpr Micros ANSWER_WAIT_US = 500'000;
// The rate of a server's port in raw mode.
constexpr int RAW_RATE = 9600;

// Connects and, for RFC 2217, negotiates the option and sets the port up:
// 9600 bit/s, 8N1, no flow control, DTR and RTS up, both buffers purged. A
// connection that ends, in the negotiation or later, fails with the server's
// words before its end, if it sent nothing else.
OpenResult open_network_port(const std::string &path);

}  // namespace serial
