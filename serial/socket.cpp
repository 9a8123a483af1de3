#include "serial/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "serial/windows_reason.h"
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>

#include "serial/real_time.h"

namespace serial {

namespace {

// A link that carries nothing for KEEP_IDLE_S is probed every
// KEEP_INTERVAL_S; after KEEP_PROBES unanswered probes the connection fails.
constexpr int KEEP_IDLE_S = 5;
constexpr int KEEP_INTERVAL_S = 2;
constexpr int KEEP_PROBES = 3;

#ifdef _WIN32

using Native = SOCKET;
constexpr Native NO_SOCKET = INVALID_SOCKET;

// Winsock is started once for the process, with its first connection.
bool sockets_started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int last_error() { return WSAGetLastError(); }
std::string reason(int code) { return reason_text(static_cast<DWORD>(code)); }
bool would_block(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
bool interrupted(int code) { return code == WSAEINTR; }
constexpr int REFUSED = WSAECONNREFUSED;
constexpr int TIMED_OUT = WSAETIMEDOUT;
bool unreachable(int code) { return code == WSAEHOSTUNREACH || code == WSAENETUNREACH; }
void close_native(Native s) { closesocket(s); }

Native open_native(const addrinfo &address) {
    Native s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    u_long non_blocking = 1;
    if (s != NO_SOCKET && ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        closesocket(s);
        return NO_SOCKET;
    }
    return s;
}

// The keep-alive's timing, and every segment acknowledged at once.
void tune_system(Native s) {
    tcp_keepalive settings{1, KEEP_IDLE_S * 1000u, KEEP_INTERVAL_S * 1000u};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
    // Every segment acknowledged at once: a server that leaves Nagle's
    // algorithm on holds its next small reply until the last one is
    // acknowledged. A system without the option delays as it always did.
    DWORD every_segment = 1;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every_segment, sizeof every_segment, nullptr, 0, &returned, nullptr,
             nullptr);
}

// Waits until the socket can be written (or failed) or read, with select:
// 1 ready, 0 timeout, -1 error.
int wait_for(Native s, bool writing, Micros deadline) {
    Micros left = std::max<Micros>(deadline - real_time_now(), 0);
    timeval timeout{static_cast<long>(left / 1'000'000), static_cast<long>(left % 1'000'000)};
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    int result = select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, &timeout);
    return result == SOCKET_ERROR ? -1 : result;
}

int pending_error(Native s) {
    int code = 0;
    int length = sizeof code;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code), &length);
    return code;
}

int send_some(Native s, const uint8_t *bytes, size_t count) {
    return ::send(s, reinterpret_cast<const char *>(bytes), static_cast<int>(std::min<size_t>(count, 1 << 20)), 0);
}
int receive_some(Native s, uint8_t *bytes, size_t capacity) {
    return ::recv(s, reinterpret_cast<char *>(bytes), static_cast<int>(std::min<size_t>(capacity, 1 << 20)), 0);
}
std::string resolution_reason(int code) { return gai_strerrorA(code); }

#else

using Native = int;
constexpr Native NO_SOCKET = -1;

int last_error() { return errno; }
std::string reason(int code) { return std::strerror(code); }
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS; }
bool interrupted(int code) { return code == EINTR; }
constexpr int REFUSED = ECONNREFUSED;
constexpr int TIMED_OUT = ETIMEDOUT;
bool unreachable(int code) { return code == EHOSTUNREACH || code == ENETUNREACH; }
void close_native(Native s) { ::close(s); }

Native open_native(const addrinfo &address) {
    return ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
}

// The keep-alive's timing (acknowledgements: see receive_some).
void tune_system(Native s) {
    int idle = KEEP_IDLE_S;
    int interval = KEEP_INTERVAL_S;
    int probes = KEEP_PROBES;
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

int wait_for(Native s, bool writing, Micros deadline) {
    int events = real_time_poll(s, writing ? POLLOUT : POLLIN, deadline);
    return events < 0 ? -1 : events != 0 ? 1 : 0;
}

int pending_error(Native s) {
    int code = 0;
    socklen_t length = sizeof code;
    getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &length);
    return code;
}

// MSG_NOSIGNAL: a connection the server closed fails the send, rather than
// ending the process with SIGPIPE.
ssize_t send_some(Native s, const uint8_t *bytes, size_t count) { return ::send(s, bytes, count, MSG_NOSIGNAL); }
// Every segment is acknowledged at once: a server that leaves Nagle's
// algorithm on holds its next small reply until the last one is
// acknowledged, which a delayed acknowledgement puts off by tens of
// milliseconds. The kernel takes the option for a while only, so it is set
// again after each read.
ssize_t receive_some(Native s, uint8_t *bytes, size_t capacity) {
    ssize_t received = ::recv(s, bytes, capacity, 0);
#ifdef TCP_QUICKACK
    int on = 1;
    if (received > 0) setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
    return received;
}
std::string resolution_reason(int code) { return gai_strerror(code); }

#endif

Native native(intptr_t handle) { return static_cast<Native>(handle); }

void tune(Native s) {
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
    tune_system(s);
}

Socket::Failure failure_of(int code) {
    if (code == REFUSED) return Socket::Failure::Refused;
    if (code == TIMED_OUT || unreachable(code)) return Socket::Failure::Unanswered;
    return Socket::Failure::Other;
}

// Connects one address within the deadline: 0, or the error code.
int connect_one(Native s, const addrinfo &address, Micros deadline) {
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return 0;
    int code = last_error();
    if (!would_block(code)) return code;
    int ready = wait_for(s, true, deadline);
    if (ready < 0) return last_error();
    if (ready == 0) return TIMED_OUT;
    return pending_error(s);
}

}  // namespace

Socket::ConnectResult Socket::connect(const std::string &host, const std::string &service, Micros deadline) {
    ConnectResult result;
#ifdef _WIN32
    if (!sockets_started()) {
        result.failure = Failure::Other;
        result.reason = reason(last_error());
        return result;
    }
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        result.failure = Failure::Unresolved;
        result.reason = resolution_reason(resolved);
        return result;
    }
    // The first address's failure is the one told, unless a later one fails otherwise than by refusing.
    int code = 0;
    for (addrinfo *address = found; address != nullptr && real_time_now() < deadline; address = address->ai_next) {
        Native s = open_native(*address);
        int failed = s == NO_SOCKET ? last_error() : connect_one(s, *address, deadline);
        if (failed == 0) {
            tune(s);
            result.socket.reset(new Socket(static_cast<intptr_t>(s)));
            break;
        }
        if (s != NO_SOCKET) close_native(s);
        if (code == 0 || failed != REFUSED) code = failed;
    }
    freeaddrinfo(found);
    if (!result.socket) {
        if (code == 0) code = TIMED_OUT;
        result.failure = failure_of(code);
        result.reason = reason(code);
    }
    return result;
}

Socket::~Socket() { close_native(native(handle_)); }

bool Socket::send(const uint8_t *bytes, size_t count, Micros deadline) {
    while (count > 0) {
        auto sent = send_some(native(handle_), bytes, count);
        if (sent > 0) {
            bytes += sent;
            count -= static_cast<size_t>(sent);
            continue;
        }
        int code = last_error();
        if (interrupted(code)) continue;
        if (!would_block(code)) {
            error_ = reason(code);
            return false;
        }
        int ready = wait_for(native(handle_), true, deadline);
        if (ready <= 0) {
            error_ = reason(ready < 0 ? last_error() : TIMED_OUT);
            return false;
        }
    }
    return true;
}

Socket::Received Socket::receive(uint8_t *bytes, size_t capacity, size_t &got, Micros deadline) {
    got = 0;
    for (;;) {
        auto received = receive_some(native(handle_), bytes, capacity);
        if (received > 0) {
            got = static_cast<size_t>(received);
            return Received::Data;
        }
        if (received == 0) return Received::Closed;
        int code = last_error();
        if (interrupted(code)) continue;
        if (!would_block(code)) {
            error_ = reason(code);
            return Received::Failed;
        }
        int ready = wait_for(native(handle_), false, deadline);
        if (ready < 0) {
            error_ = reason(last_error());
            return Received::Failed;
        }
        if (ready == 0) return Received::Timeout;
    }
}

}  // namespace serial
