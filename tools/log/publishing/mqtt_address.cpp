#include "tools/log/publishing/mqtt_address.h"

#include <string_view>

namespace sensorlog::publishing {
namespace {

constexpr std::string_view PLAIN_SCHEME = "mqtt://";
constexpr std::string_view TLS_SCHEME = "mqtts://";
constexpr std::string_view URL_FORM = "mqtt://host[:port]/PREFIX or mqtts://host[:port]/PREFIX";

bool is_host_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

bool is_ipv6_text(std::string_view host) {
    if (host.empty() || host.find(':') == std::string_view::npos) return false;
    for (char c : host) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

std::optional<int> port_number(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int port = std::stoi(std::string(text));
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// Empty when prefix can stand before "/sample": the levels of a topic a
// broker accepts, with none of the wildcards a subscriber uses.
std::string prefix_problem(std::string_view prefix) {
    if (prefix.empty()) return "names no topic prefix after the host (" + std::string(URL_FORM) + ")";
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos)
        return "has an empty level in its topic prefix";
    for (char c : prefix) {
        if (c == '+' || c == '#') return "has a wildcard ('+' or '#') in its topic prefix";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "has a control character in its topic prefix";
    }
    if (prefix.find('?') != std::string_view::npos) return "has a query ('?'), which a broker URL does not take";
    return "";
}

}  // namespace

std::string MqttAddress::shown() const {
    std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return name + ":" + std::to_string(port);
}

std::optional<MqttAddress> parse_mqtt_url(const std::string &url, std::string &problem) {
    std::string_view rest(url);
    MqttAddress address;
    if (rest.substr(0, TLS_SCHEME.size()) == TLS_SCHEME) {
        address.tls = true;
        address.port = MQTTS_PORT;
        rest.remove_prefix(TLS_SCHEME.size());
    } else if (rest.substr(0, PLAIN_SCHEME.size()) == PLAIN_SCHEME) {
        rest.remove_prefix(PLAIN_SCHEME.size());
    } else {
        problem = "the broker URL must be " + std::string(URL_FORM);
        return std::nullopt;
    }
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // A user name or password in the URL would show in the process list.
    if (authority.find('@') != std::string_view::npos) {
        problem = "the broker URL holds a user name or password: give them with --mqtt-auth FILE or "
                  "SENSORTEST_MQTT_USER and SENSORTEST_MQTT_PASSWORD instead";
        return std::nullopt;
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;  // what follows the ':' after the host, if one does
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            problem = "the broker URL has an IPv6 address with no closing ']'";
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            problem = "the broker URL has something other than ':port' after its IPv6 address";
            return std::nullopt;
        }
        if (!after.empty()) port = after.substr(1);
        if (!is_ipv6_text(host)) {
            problem = "the broker URL has a host that is not an IPv6 address between '[' and ']'";
            return std::nullopt;
        }
    } else {
        std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (!is_host_name(host)) {
            problem = host.empty() ? "the broker URL names no host" : "the broker URL has a host that is not a host name or address";
            return std::nullopt;
        }
    }
    if (port) {
        auto number = port_number(*port);
        if (!number) {
            problem = "the broker URL has a port that is not a number from 1 to 65535";
            return std::nullopt;
        }
        address.port = *number;
    }
    address.host = std::string(host);
    std::string_view prefix = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    std::string wrong = prefix_problem(prefix);
    if (!wrong.empty()) {
        problem = "the broker URL " + wrong;
        return std::nullopt;
    }
    address.prefix = std::string(prefix);
    return address;
}

}  // namespace sensorlog::publishing
