/*
 * Turns a broker URL into an MqttAddress or into one sentence saying what is wrong with it.
 * parse_mqtt_url takes off the scheme, cuts the rest at the first '/' into an authority and a
 * topic prefix, then splits the authority into host and port. The pieces stay views into the
 * caller's string until a helper has checked them, and only then go into the address. The first
 * mistake found ends the parse.
 */
#include "tools/log/publishing/mqtt_address.h"

#include <optional>
#include <string_view>

namespace sensorlog::publishing {
namespace {

constexpr std::string_view PLAIN_SCHEME = "mqtt://";
constexpr std::string_view TLS_SCHEME = "mqtts://";
constexpr std::string_view URL_FORM = "mqtt://host[:port]/PREFIX or mqtts://host[:port]/PREFIX";

// Checks the characters and the whole length, not the labels between the dots. An IPv4 address
// passes too, as digits and dots.
bool is_host_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

// A filter on characters, not a full parse of the address. The ':' it insists on is what shown()
// later goes by to put the brackets back.
bool is_ipv6_text(std::string_view host) {
    if (host.empty() || host.find(':') == std::string_view::npos) return false;
    for (char c : host) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

std::optional<int> port_number(std::string_view text) {
    // Digits only, and five at most, so stoi below can neither throw nor overflow: "65536" gets
    // through here and fails the range, "00080" gives 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int port = std::stoi(std::string(text));
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// A mistake of the URL, what follows "the broker URL ".
outcome::Failure mistake(const std::string &what) { return outcome::failure("the broker URL " + what); }

// Done when prefix can stand before "/sample": the levels of a topic a
// broker accepts, with none of the wildcards a subscriber uses.
outcome::Done check_prefix(std::string_view prefix) {
    // Must come first: front() and back() below are undefined on an empty view.
    if (prefix.empty()) return mistake("names no topic prefix after the host (" + std::string(URL_FORM) + ")");
    // "/a", "a/" and "a//b" are all refused here. With "/sample" appended, each would make a topic
    // with an empty level.
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos)
        return mistake("has an empty level in its topic prefix");
    for (char c : prefix) {
        if (c == '+' || c == '#') return mistake("has a wildcard ('+' or '#') in its topic prefix");
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20 without the cast.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return mistake("has a control character in its topic prefix");
    }
    if (prefix.find('?') != std::string_view::npos) return mistake("has a query ('?'), which a broker URL does not take");
    return {};
}

}  // namespace

std::string MqttAddress::shown() const {
    // A ':' in host can only come from the bracketed form when parse_mqtt_url filled it in, since
    // is_host_name lets none through. Without the brackets the port could not be told from the
    // address.
    std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return name + ":" + std::to_string(port);
}

outcome::Result<MqttAddress> parse_mqtt_url(const std::string &url) {
    std::string_view rest(url);
    MqttAddress address;
    // substr stops at the end of a shorter URL, so no length check is needed. The scheme is
    // matched in lower case only. Its default port is set now so that a port in the URL can
    // replace it further down.
    if (rest.substr(0, TLS_SCHEME.size()) == TLS_SCHEME) {
        address.tls = true;
        address.port = MQTTS_PORT;
        rest.remove_prefix(TLS_SCHEME.size());
    } else if (rest.substr(0, PLAIN_SCHEME.size()) == PLAIN_SCHEME) {
        rest.remove_prefix(PLAIN_SCHEME.size());
    } else {
        return mistake("must be " + std::string(URL_FORM));
    }
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // A user name or password in the URL would show in the process list.
    if (authority.find('@') != std::string_view::npos)
        return mistake("holds a user name or password: give them with --mqtt-auth FILE or "
                       "SENSORTEST_MQTT_USER and SENSORTEST_MQTT_PASSWORD instead");
    std::string_view host = authority;
    std::optional<std::string_view> port;  // what follows the ':' after the host, if one does
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return mistake("has an IPv6 address with no closing ']'");
        // For "[a:b]:8884", close is 4, so host is "a:b", after is ":8884" and port becomes
        // "8884".
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return mistake("has something other than ':port' after its IPv6 address");
        if (!after.empty()) port = after.substr(1);
        if (!is_ipv6_text(host)) return mistake("has a host that is not an IPv6 address between '[' and ']'");
    } else {
        // An IPv6 address without brackets is cut at its first ':' and then refused, either for an
        // empty host or because the remainder, with its further ':', is no port number.
        std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (!is_host_name(host))
            return mistake(host.empty() ? "names no host" : "has a host that is not a host name or address");
    }
    // "host:" sets port to an empty view, which is not the same as no port: it is refused instead
    // of getting the scheme's default.
    if (port) {
        auto number = port_number(*port);
        if (!number) return mistake("has a port that is not a number from 1 to 65535");
        address.port = *number;
    }
    address.host = std::string(host);
    std::string_view prefix = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    outcome::Done prefix_checked = check_prefix(prefix);
    if (!prefix_checked) return outcome::failure(prefix_checked.reason());
    address.prefix = std::string(prefix);
    return address;
}

}  // namespace sensorlog::publishing
