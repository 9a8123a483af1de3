/*
 * Makes and runs a TCP connection on non-blocking sockets, leaving the system-specific calls to
 * socket_system. Connecting resolves the host, then tries its addresses in turn until one accepts;
 * the resulting object owns the handle and closes it when destroyed. Sending and receiving try the
 * call first and wait for readiness only when the system reports that it would block, so deadlines
 * are absolute times passed down to those waits.
 */
#include "serial/port/socket.h"

#include "serial/port/socket_system.h"

namespace serial {

namespace {

namespace os = socket_system;

Socket::Failure failure_of(int code) {
    if (code == os::refused_code()) return Socket::Failure::Refused;
    if (code == os::timed_out_code() || os::unreachable(code)) return Socket::Failure::Unanswered;
    return Socket::Failure::Other;
}

// Connects one address within the deadline: 0, or the error code.
int connect_one(intptr_t s, const os::Address &address, Micros deadline) {
    int code = os::start_connect(s, address);
    // A connect still in progress reports a would-block code; anything else is already the final
    // answer.
    if (code == 0 || !os::would_block(code)) return code;
    int ready = os::wait_for(s, true, deadline);
    if (ready < 0) return os::last_error();
    if (ready == 0) return os::timed_out_code();
    // Readiness says only that the attempt ended; the pending error tells whether it succeeded (0)
    // or why not.
    return os::pending_error(s);
}

}  // namespace

Socket::ConnectResult Socket::connect(const std::string &host, const std::string &service, Micros deadline) {
    if (!os::started()) return {outcome::failure(os::reason(os::last_error())), Failure::Other};
    std::vector<os::Address> addresses;
    int resolved = os::resolve(host, service, addresses);
    if (resolved != 0) return {outcome::failure(os::resolution_reason(resolved)), Failure::Unresolved};
    // The first address's failure is the one told, unless a later one fails otherwise than by refusing.
    int code = 0;
    for (const os::Address &address : addresses) {
        if (real_time_now() >= deadline) break;
        intptr_t s = os::open(address);
        int failed = s == os::NO_SOCKET ? os::last_error() : connect_one(s, address, deadline);
        if (failed == 0) {
            os::tune(s);
            return {std::unique_ptr<Socket>(new Socket(s)), Failure::None};
        }
        // Closed only after the error code was taken, since closing may change the system's last
        // error.
        if (s != os::NO_SOCKET) os::close(s);
        // Refused then unreachable reports unreachable; timed out then refused still reports timed
        // out.
        if (code == 0 || failed != os::refused_code()) code = failed;
    }
    // Still 0 when no address was tried, as when resolving used up the time.
    if (code == 0) code = os::timed_out_code();
    return {outcome::failure(os::reason(code)), failure_of(code)};
}

Socket::~Socket() { os::close(handle_); }

std::string Socket::timed_out() { return os::reason(os::timed_out_code()); }

outcome::Result<Socket::Sent> Socket::send(const uint8_t *bytes, size_t count, Micros deadline) const {
    // The system may take only part of the bytes, so the loop advances past what was taken; a
    // count of 0 returns All at once.
    while (count > 0) {
        long sent = os::send_some(handle_, bytes, count);
        if (sent > 0) {
            bytes += sent;
            count -= static_cast<size_t>(sent);
            continue;
        }
        int code = os::last_error();
        if (os::interrupted(code)) continue;
        if (os::closed_by_peer(code)) return Sent::Closed;
        if (!os::would_block(code)) return outcome::failure(os::reason(code));
        int ready = os::wait_for(handle_, true, deadline);
        if (ready <= 0) return outcome::failure(os::reason(ready < 0 ? os::last_error() : os::timed_out_code()));
    }
    return Sent::All;
}

outcome::Result<Socket::Received> Socket::receive(uint8_t *bytes, size_t capacity, size_t &got,
                                                 Micros deadline) const {
    got = 0;
    for (;;) {
        // Reading before waiting hands over bytes that have already arrived even when the deadline
        // has passed.
        long received = os::receive_some(handle_, bytes, capacity);
        if (received > 0) {
            got = static_cast<size_t>(received);
            return Received::Data;
        }
        // Zero means the peer ended its stream, so capacity must be above 0: an empty read also
        // gives 0.
        if (received == 0) return Received::Closed;
        int code = os::last_error();
        if (os::interrupted(code)) continue;
        if (os::closed_by_peer(code)) return Received::Closed;
        if (!os::would_block(code)) return outcome::failure(os::reason(code));
        int ready = os::wait_for(handle_, false, deadline);
        if (ready < 0) return outcome::failure(os::reason(os::last_error()));
        if (ready == 0) return Received::Timeout;
    }
}

}  // namespace serial
