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

#include "outcome/outcome.h"
#include "serial/port/port.h"

namespace serial {

class Socket {
public:
    enum class Failure { None, Refused, Unanswered, Unresolved, Other };
    // A connection, or the reason none was made and its kind.
    struct ConnectResult {
        outcome::Result<std::unique_ptr<Socket>> socket;
        Failure failure = Failure::None;  // when the socket failed
    };
    // Resolves host anew and tries each of its addresses (IPv4 or IPv6) until
    // one takes the connection or the deadline passes.
    static ConnectResult connect(const std::string &host, const std::string &service, Micros deadline);

    // The system's words for a wait that ran out.
    static std::string timed_out();

    enum class Sent { All, Closed };
    enum class Received { Data, Timeout, Closed };

    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // Sends every byte, unless the server had closed the connection; fails
    // when the connection failed.
    outcome::Result<Sent> send(const uint8_t *bytes, size_t count, Micros deadline) const;
    // Waits until some bytes arrive (at most capacity, their count in got),
    // the server closes the connection (Closed: in order, or by a reset for
    // bytes it never read), or the deadline passes; fails when the
    // connection failed.
    outcome::Result<Received> receive(uint8_t *bytes, size_t capacity, size_t &got, Micros deadline) const;

private:
    using Handle = intptr_t;  // a file descriptor, or a Winsock SOCKET
    explicit Socket(Handle handle) : handle_(handle) {}

    Handle handle_;
};

}  // namespace serial
