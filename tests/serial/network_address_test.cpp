// The paths that name a network port: their parts, and the kind of port a
// path opens.
#include <gtest/gtest.h>

#include <optional>

#include "serial/port/network.h"
#include "serial/port/port.h"

namespace {

// Each row gives a path, whether it must parse, and the parts expected of it. Rows that must fail
// leave the parts empty, as the loop moves on before comparing them. The port rows sit on both
// sides of the limits: 1 and 65535 parse, 0 and 65536 do not.
TEST(NetworkAddress, TakesHostAndPortAndNothingElse) {
    using serial::NetworkAddress;
    const struct {
        const char *path;
        bool valid;
        NetworkAddress::Protocol protocol;
        // The host is expected without the square brackets of an IPv6 literal, so "[::1]" gives
        // "::1".
        const char *host;
        const char *service;
    } cases[] = {
        {"rfc2217://127.0.0.1:3003", true, NetworkAddress::Protocol::Rfc2217, "127.0.0.1", "3003"},
        {"socket://lab-pi.local:4001", true, NetworkAddress::Protocol::Raw, "lab-pi.local", "4001"},
        {"rfc2217://[::1]:65535", true, NetworkAddress::Protocol::Rfc2217, "::1", "65535"},
        {"rfc2217://[fe80::1%eth0]:1", true, NetworkAddress::Protocol::Rfc2217, "fe80::1%eth0", "1"},
        {"rfc2217://127.0.0.1", false, {}, "", ""},
        {"rfc2217://127.0.0.1:", false, {}, "", ""},
        {"rfc2217://:3003", false, {}, "", ""},
        {"rfc2217://[]:3003", false, {}, "", ""},
        {"rfc2217://::1:3003", false, {}, "", ""},
        {"rfc2217://host:0", false, {}, "", ""},
        {"rfc2217://host:65536", false, {}, "", ""},
        {"rfc2217://host:+300", false, {}, "", ""},
        {"rfc2217://host:003003", false, {}, "", ""},
        {"rfc2217://host:3003/x", false, {}, "", ""},
        {"rfc2217://user@host:3003", false, {}, "", ""},
        {"RFC2217://host:3003", false, {}, "", ""},
        {"/dev/ttyUSB0", false, {}, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<NetworkAddress> address = serial::parse_network_address(c.path);
        // Has to be an ASSERT: the lines below dereference the optional, which must hold a value
        // by then.
        ASSERT_EQ(address.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(address->protocol, c.protocol);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->service, c.service);
    }
}

// A path opens by its prefix: a network port, else a local device; a path
// that starts like a URL of another kind is refused with its kind named.
TEST(PortKinds, ThePrefixChoosesTheOpener) {
    EXPECT_EQ(serial::opener_for("rfc2217://127.0.0.1:3003"), &serial::open_network_port);
    EXPECT_EQ(serial::opener_for("socket://"), &serial::open_network_port);
    EXPECT_EQ(serial::opener_for("/dev/ttyS0"), &serial::open_local_port);
    EXPECT_EQ(serial::opener_for("ttyUSB0"), &serial::open_local_port);
    EXPECT_EQ(serial::opener_for("./a://b"), &serial::open_local_port);
    for (const char *unknown : {"bogus://x", "RFC2217://host:3003", "tcp+tls://host:1"}) {
        SCOPED_TRACE(unknown);
        serial::OpenResult result = serial::open_port(unknown);
        EXPECT_FALSE(result.port);
        EXPECT_EQ(result.failure, serial::OpenFailure::Other);
        std::string scheme = std::string(unknown).substr(0, std::string(unknown).find("://") + 3);
        EXPECT_EQ(result.port.reason(), "unknown kind of port '" + scheme + "' (known: rfc2217:// or socket://, or a device's path)");
    }
}

}  // namespace
