// The system's half of a socket, in socket_posix.cpp or socket_windows.cpp as
// the build chooses: the calls the connection's logic in socket.cpp is made
// of. A socket is held as an intptr_t (a file descriptor, or a Winsock
// SOCKET); error codes are the system's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/port/real_time.h"

namespace serial::socket_system {

constexpr intptr_t NO_SOCKET = -1;

// A link that carries nothing for KEEP_IDLE_S is probed every
// KEEP_INTERVAL_S; after KEEP_PROBES unanswered probes the connection fails.
constexpr int KEEP_IDLE_S = 5;
constexpr int KEEP_INTERVAL_S = 2;
constexpr int KEEP_PROBES = 3;

// One address of a host, as the resolver gave it.
struct Address {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::vector<uint8_t> socket_address;  // the system's socket address, byte for byte
};

// Readies the system's sockets, once for the process; false when it cannot.
bool started();
int last_error();
std::string reason(int code);
bool would_block(int code);
bool interrupted(int code);
int refused_code();
int timed_out_code();
bool unreachable(int code);
// The peer closed the connection: a reset (for bytes it never read) or a
// write after its end.
bool closed_by_peer(int code);

// The addresses of host and service (a port number): 0, or the resolver's
// code, whose text resolution_reason gives.
int resolve(const std::string &host, const std::string &service, std::vector<Address> &addresses);
std::string resolution_reason(int code);

// A non-blocking socket for the address, or NO_SOCKET.
intptr_t open(const Address &address);
// Starts connecting: 0 when connected at once, else the error code.
int start_connect(intptr_t s, const Address &address);
void close(intptr_t s);
// Nagle's algorithm off, keep-alive on with its timing, and every segment
// acknowledged at once where the system can.
void tune(intptr_t s);
// Waits until the socket can be written (or failed) or read: 1 ready, 0
// timeout, -1 error.
int wait_for(intptr_t s, bool writing, Micros deadline);
int pending_error(intptr_t s);
long send_some(intptr_t s, const uint8_t *bytes, size_t count);
long receive_some(intptr_t s, uint8_t *bytes, size_t capacity);

}  // namespace serial::socket_system
