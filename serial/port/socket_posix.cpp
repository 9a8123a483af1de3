// The socket on POSIX systems.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/port/socket_resolve.h"
#include "serial/port/socket_system.h"

namespace serial::socket_system {

namespace {

int native(intptr_t s) { return static_cast<int>(s); }

}  // namespace

bool started() { return true; }
int last_error() { return errno; }
std::string reason(int code) { return std::strerror(code); }
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS; }
bool interrupted(int code) { return code == EINTR; }
int refused_code() { return ECONNREFUSED; }
int timed_out_code() { return ETIMEDOUT; }
bool unreachable(int code) { return code == EHOSTUNREACH || code == ENETUNREACH; }
bool closed_by_peer(int code) { return code == ECONNRESET || code == EPIPE; }

int resolve(const std::string &host, const std::string &service, std::vector<Address> &addresses) {
    return resolve_stream(host, service, addresses);
}

std::string resolution_reason(int code) { return gai_strerror(code); }

intptr_t open(const Address &address) {
    return ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
}

int start_connect(intptr_t s, const Address &address) {
    const auto *target = reinterpret_cast<const sockaddr *>(address.socket_address.data());
    if (::connect(native(s), target, static_cast<socklen_t>(address.socket_address.size())) == 0) return 0;
    return errno;
}

void close(intptr_t s) { ::close(native(s)); }

// The keep-alive's timing (acknowledgements: see receive_some).
void tune(intptr_t s) {
    int on = 1;
    setsockopt(native(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(native(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = KEEP_IDLE_S;
    int interval = KEEP_INTERVAL_S;
    int probes = KEEP_PROBES;
    setsockopt(native(s), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(native(s), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(native(s), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

int wait_for(intptr_t s, bool writing, Micros deadline) {
    int events = real_time_poll(native(s), writing ? POLLOUT : POLLIN, deadline);
    return events < 0 ? -1 : events != 0 ? 1 : 0;
}

int pending_error(intptr_t s) {
    int code = 0;
    socklen_t length = sizeof code;
    getsockopt(native(s), SOL_SOCKET, SO_ERROR, &code, &length);
    return code;
}

// MSG_NOSIGNAL: a connection the server closed fails the send, rather than
// ending the process with SIGPIPE.
long send_some(intptr_t s, const uint8_t *bytes, size_t count) { return ::send(native(s), bytes, count, MSG_NOSIGNAL); }

// Every segment is acknowledged at once: a server that leaves Nagle's
// algorithm on holds its next small reply until the last one is
// acknowledged, which a delayed acknowledgement puts off by tens of
// milliseconds. The kernel takes the option for a while only, so it is set
// again after each read.
long receive_some(intptr_t s, uint8_t *bytes, size_t capacity) {
    ssize_t received = ::recv(native(s), bytes, capacity, 0);
#ifdef TCP_QUICKACK
    int on = 1;
    if (received > 0) setsockopt(native(s), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
    return received;
}

}  // namespace serial::socket_system
