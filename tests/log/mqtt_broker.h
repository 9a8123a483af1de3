// A real broker and a real subscriber for the tests of publishing: Debian's
// mosquitto on a free loopback port with a configuration of its own, and
// mosquitto_sub.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace mqtttest {

struct BrokerLogin {
    std::string user;
    std::string password;
};

class MqttBroker {
public:
    // Configures a broker in dir: one loopback port, a store on disk (so that
    // a subscriber's session and what waits for it outlive a restart), and
    // anonymous clients, or only the login given. With tls, a second port
    // takes TLS only, with a certificate for 127.0.0.1 from a certificate
    // authority of the test's own (made with openssl).
    explicit MqttBroker(std::string dir, std::optional<BrokerLogin> login = std::nullopt, bool tls = false);

    // Starts it (again, on the same port): true once it listens.
    bool start();
    // Stops it as a shutdown of the service would (it saves its store).
    void stop() { process_.stop(); }
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    std::string url(const std::string &prefix) const {
        return "mqtt://" + host() + ":" + std::to_string(port_) + "/" + prefix;
    }
    std::string tls_url(const std::string &prefix) const {
        return "mqtts://" + host() + ":" + std::to_string(tls_port_) + "/" + prefix;
    }
    // The certificate authority that signed the TLS port's certificate.
    std::string ca_file() const { return dir_ + "/ca.pem"; }
    // What the broker logged, for a failure's message.
    std::string log() const;

private:
    std::string dir_;
    int port_;
    int tls_port_ = 0;
    ChildProcess process_;
};

struct Message {
    std::string topic;
    std::string payload;
};

// mosquitto_sub on PREFIX/#, with a session of its own on the broker, so
// that what is published while it reconnects waits for it there.
class Subscriber {
public:
    Subscriber(const MqttBroker &broker, std::string prefix);
    // Starts it: true once it is subscribed (a probe it was sent has come).
    bool start();
    // Reads until there are at least count messages, or the deadline.
    bool wait_for(std::size_t count, std::chrono::seconds deadline);
    // Reads until a message on topic with payload has come, or the deadline.
    bool wait_for(const std::string &topic, const std::string &payload, std::chrono::seconds deadline);
    // Reads until done holds, or the deadline.
    bool wait_until(const std::function<bool()> &done, std::chrono::seconds deadline);
    // What has come so far, without the probes, in the order it came.
    std::vector<Message> messages() const;
    std::vector<Message> messages_on(const std::string &topic) const;
    void stop() { process_.stop(); }

private:
    const MqttBroker &broker_;
    std::string prefix_;
    std::string client_id_;
    ChildProcess process_;
};

// Publishes one message with mosquitto_pub: true when it was accepted.
bool publish(const MqttBroker &broker, const std::string &topic, const std::string &payload);

}  // namespace mqtttest
