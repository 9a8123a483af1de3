// What stands between the serial driver and the adapter emulator's terminal
// in the network tests: a real ser2net on loopback ports, and a relay of our
// own that delays every byte on its way through, as a slow network does.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

// A TCP listener on a free port of the IPv4 loopback interface, closed with
// the object.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A connection to a loopback port with Nagle's algorithm off, or -1. Without
// wait the connection is only begun, for a listener that may never take it.
int connect_loopback(int port, bool wait = true);
// A TCP port on the loopback interface that nothing listens on now.
int free_tcp_port();
enum class Loopback { V4, V6 };
// Whether something listens on the loopback port.
bool listening(int port, Loopback loopback = Loopback::V4);
// Whether this machine has the IPv6 loopback address.
bool has_ipv6_loopback();

// ser2net with two accepters for one terminal: RFC 2217 and raw TCP.
class Ser2netRun {
public:
    // Writes its configuration into dir and starts it, listening on the
    // IPv4 or the IPv6 loopback address; the raw TCP accepter's port runs at
    // raw_rate.
    Ser2netRun(const std::string &terminal, const std::string &dir, Loopback loopback = Loopback::V4,
               int raw_rate = 9600);

    // Started, with both accepters listening.
    bool ready() const { return ready_; }
    std::string rfc2217_address() const { return "rfc2217://" + host() + ":" + std::to_string(rfc2217_port_); }
    std::string raw_address() const { return "socket://" + host() + ":" + std::to_string(raw_port_); }
    int rfc2217_port() const { return rfc2217_port_; }

    // Stops it, as a restart of the server would; start() brings it back on the same ports.
    void stop() { process_.stop(); }
    bool start();

private:
    std::string host() const;

    std::string dir_;
    Loopback loopback_;
    int rfc2217_port_;
    int raw_port_;
    bool ready_ = false;
    ChildProcess process_;
};

// Forwards every connection on its own loopback port to a target port, each
// chunk both ways held for a fixed time.
class DelayingRelay {
public:
    DelayingRelay(int target_port, int one_way_delay_ms);
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay &) = delete;
    DelayingRelay &operator=(const DelayingRelay &) = delete;

    int port() const { return listener_.port(); }

private:
    void accept_loop();

    int target_port_;
    int delay_ms_;
    LoopbackListener listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> pipes_;
};
