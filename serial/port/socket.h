// A TCP connection to a network serial server, on POSIX sockets or Winsock:
// connecting within a deadline, with Nagle's algorithm off (it would hold a
// small write back for tens of milliseconds) and keep-alive on (so that a
// link that dies silently fails its reads within seconds), sending
// everything, and receiving with a deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/port/port.h"

namespace serial {

class Socket {
public:
    enum class Failure { None, Refused, Unanswered, Unresolved, Other };
    struct ConnectResult {
        std::unique_ptr<Socket> socket;  // null when no address took the connection
        Failure failure = Failure::None;
        std::string reason;
    };
    // Resolves host anew and tries each of its addresses (IPv4 or IPv6) until
    // one takes the connection or the deadline passes.
    static ConnectResult connect(const std::string &host, const std::string &service, Micros deadline);

    enum class Received { Data, Timeout, Closed, Failed };

    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // False when the connection failed, or the server had closed it (closed()).
    bool send(const uint8_t *bytes, size_t count, Micros deadline);
    bool closed() const { return closed_; }
    // Waits until some bytes arrive (at most capacity, their count in got),
    // the server closes the connection (Closed: in order, or by a reset for
    // bytes it never read), or the deadline passes.
    Received receive(uint8_t *bytes, size_t capacity, size_t &got, Micros deadline);

    const std::string &error() const { return error_; }

private:
    using Handle = intptr_t;  // a file descriptor, or a Winsock SOCKET
    explicit Socket(Handle handle) : handle_(handle) {}

    Handle handle_;
    std::string error_;
    bool closed_ = false;
};

}  // namespace serial
