// The socket on Windows: Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>

#include "serial/port/socket_resolve.h"
#include "serial/port/socket_system.h"
#include "serial/port/windows_reason.h"

namespace serial::socket_system {

namespace {

SOCKET native(intptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

// Winsock is started once for the process, with its first connection.
bool started() {
    // The static's initializer runs once even if several threads arrive together, and its result
    // is kept: a failed start is not tried again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int last_error() { return WSAGetLastError(); }
std::string reason(int code) { return reason_text(static_cast<DWORD>(code)); }
// Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, which connect_one must take
// as a reason to wait, not as a failure.
bool would_block(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
bool interrupted(int code) { return code == WSAEINTR; }
int refused_code() { return WSAECONNREFUSED; }
int timed_out_code() { return WSAETIMEDOUT; }
bool unreachable(int code) { return code == WSAEHOSTUNREACH || code == WSAENETUNREACH; }
bool closed_by_peer(int code) { return code == WSAECONNRESET; }

int resolve(const std::string &host, const std::string &service, std::vector<Address> &addresses) {
    return resolve_stream(host, service, addresses);
}

std::string resolution_reason(int code) { return gai_strerrorA(code); }

intptr_t open(const Address &address) {
    SOCKET s = ::socket(address.family, address.type, address.protocol);
    if (s == INVALID_SOCKET) return NO_SOCKET;
    u_long non_blocking = 1;
    // The deadlines depend on this mode: in a blocking socket, connect, send and recv would wait
    // inside the system and never reach wait_for.
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        // The caller gets NO_SOCKET and so has nothing to close; the handle must be released here.
        closesocket(s);
        return NO_SOCKET;
    }
    return static_cast<intptr_t>(s);
}

int start_connect(intptr_t s, const Address &address) {
    const auto *target = reinterpret_cast<const sockaddr *>(address.socket_address.data());
    if (::connect(native(s), target, static_cast<int>(address.socket_address.size())) == 0) return 0;
    return WSAGetLastError();
}

void close(intptr_t s) { closesocket(native(s)); }

void tune(intptr_t s) {
    int on = 1;
    setsockopt(native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    setsockopt(native(s), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
    // Switches keep-alive on with times in milliseconds: 5 s idle becomes 5000 and the 2 s
    // interval 2000. The structure has no field for a probe count.
    tcp_keepalive settings{1, KEEP_IDLE_S * 1000u, KEEP_INTERVAL_S * 1000u};
    DWORD returned = 0;
    WSAIoctl(native(s), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
    // Every segment acknowledged at once: a server that leaves Nagle's
    // algorithm on holds its next small reply until the last one is
    // acknowledged. A system without the option delays as it always did.
    DWORD every_segment = 1;
    WSAIoctl(native(s), SIO_TCP_SET_ACK_FREQUENCY, &every_segment, sizeof every_segment, nullptr, 0, &returned,
             nullptr, nullptr);
}

// With select.
int wait_for(intptr_t s, bool writing, Micros deadline) {
    // A deadline already past becomes a zero timeout, so select checks once and returns; a
    // negative timeout would be an error.
    Micros left = std::max<Micros>(deadline - real_time_now(), 0);
    // Whole seconds and the remaining microseconds: 2,500,000 gives 2 and 500,000.
    timeval timeout{static_cast<long>(left / 1'000'000), static_cast<long>(left % 1'000'000)};
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(native(s), &ready);
    // Winsock reports a failed non-blocking connect in the exception set, not as writable. Without
    // this set, a refused connection would look like a timeout.
    FD_SET(native(s), &failed);
    int result = select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, &timeout);
    // Otherwise select's count of ready entries, 0 on timeout; the callers in socket.cpp test only
    // its sign.
    return result == SOCKET_ERROR ? -1 : result;
}

int pending_error(intptr_t s) {
    int code = 0;
    int length = sizeof code;
    getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code), &length);
    return code;
}

long send_some(intptr_t s, const uint8_t *bytes, size_t count) {
    // Winsock takes the length as an int, so one call is capped at 1,048,576 bytes. Socket::send
    // loops over the rest: 3,000,000 bytes need at least three calls.
    return ::send(native(s), reinterpret_cast<const char *>(bytes), static_cast<int>(std::min<size_t>(count, 1 << 20)),
                  0);
}

long receive_some(intptr_t s, uint8_t *bytes, size_t capacity) {
    // The cap can only shorten one read; the count returned tells the caller how much of the
    // buffer was filled.
    return ::recv(native(s), reinterpret_cast<char *>(bytes), static_cast<int>(std::min<size_t>(capacity, 1 << 20)),
                  0);
}

}  // namespace serial::socket_system
