/*
 * Puts TCP connections on the loopback interface in front of a serial terminal, and can delay what
 * passes through them. Ser2netRun picks two free ports, writes a ser2net configuration for the
 * terminal and waits until the kernel lists both ports as listening. DelayingRelay accepts
 * connections on its own listener, opens one to the target port for each, and runs relay in one
 * thread per direction. Its threads share the stopping_ flag: the destructor sets it and joins the
 * acceptor, which joins the relay threads before it closes their sockets.
 */
#include "tests/support/network_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 leaves the choice of a free port to the kernel.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// /usr/sbin is often not on an ordinary user's PATH, so it is tried first; otherwise the bare name
// is looked up there.
std::string ser2net_program() { return access("/usr/sbin/ser2net", X_OK) == 0 ? "/usr/sbin/ser2net" : "ser2net"; }

// One direction of a relayed connection: what comes from `from` goes to `to`
// delay later, in the order it came; an end on one side ends the other's writing.
void relay(int from, int to, std::chrono::milliseconds delay, const std::atomic<bool> &stopping) {
    // Every piece gets the same delay on a steady clock, so the front one is always due first.
    std::deque<std::pair<Clock::time_point, std::string>> held;
    bool open = true;
    // After the source ends, the loop runs on until the held pieces are delivered, unless it is
    // told to stop.
    while (!stopping && (open || !held.empty())) {
        int wait_ms = 50;
        if (!held.empty()) {
            auto due = std::chrono::duration_cast<std::chrono::milliseconds>(held.front().first - Clock::now());
            // The cast drops fractions, so 1 is added: with 2.7 ms left it waits 3 ms instead of
            // waking early. An overdue piece gives 0, and the limit of 50 ms lets the loop notice
            // stopping.
            wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(due.count() + 1, 50)));
        }
        pollfd entry{from, static_cast<short>(open ? POLLIN : 0), 0};
        poll(&entry, 1, wait_ms);
        if (open && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            ssize_t got = read(from, buffer, sizeof buffer);
            if (got > 0) held.emplace_back(Clock::now() + delay, std::string(buffer, static_cast<size_t>(got)));
            else open = false;
        }
        while (!held.empty() && held.front().first <= Clock::now()) {
            const std::string &bytes = held.front().second;
            // Without MSG_NOSIGNAL, writing to a connection the other side has closed would raise
            // SIGPIPE and end the test program.
            if (send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) open = false;
            held.pop_front();
        }
    }
    // Ends only the writing side, so the opposite direction can still deliver. The descriptors
    // stay open for accept_loop to close.
    shutdown(to, SHUT_WR);
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(fd_, backlog);
    // The kernel chose the port at the bind, so it has to be asked which one it is.
    getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { close(fd_); }

// Without wait the socket is non-blocking and may still be connecting when it is returned. A
// connection that fails at once gives -1.
int connect_loopback(int port, bool wait) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && (wait || errno != EINPROGRESS)) {
        close(s);
        return -1;
    }
    int on = 1;
    // Small writes go out at once instead of being gathered, which would add a delay of its own.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

// A port that was free a moment ago: the listener that found it is gone.
int free_tcp_port() { return LoopbackListener(0).port(); }

// From the kernel's tables, so that no connection is made: a connection to
// ser2net would open the terminal and power the emulated chip up.
bool listening(int port, Loopback loopback) {
    char wanted[48];
    bool v6 = loopback == Loopback::V6;
    std::snprintf(wanted, sizeof wanted, "%s:%04X", v6 ? "00000000000000000000000001000000" : "0100007F", port);
    std::ifstream table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket; connections from the same local port have other states.
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

bool has_ipv6_loopback() {
    int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // A socket can be made even where ::1 is not configured, so binding to it is the real test.
    bool bound = bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(s);
    return bound;
}

// Each free port is released before the next is looked for, so the same number can come twice; the
// raw port is picked again until the two differ.
Ser2netRun::Ser2netRun(const std::string &terminal, const std::string &dir, Loopback loopback, int raw_rate)
    : dir_(dir), loopback_(loopback), rfc2217_port_(free_tcp_port()), raw_port_(free_tcp_port()) {
    while (raw_port_ == rfc2217_port_) raw_port_ = free_tcp_port();
    const char *host = loopback == Loopback::V6 ? "::1" : "127.0.0.1";
    // No character delay: ser2net would otherwise hold what the terminal
    // gives for a few character times before it sends it on.
    std::ofstream(dir_ + "/ser2net.yaml")
        << "connection: &rfc2217\n"
        << "  accepter: telnet(rfc2217),tcp," << host << "," << rfc2217_port_ << "\n"
        << "  connector: serialdev," << terminal << ",9600n81,local\n"
        << "  options:\n    chardelay: false\n"
        << "connection: &raw\n"
        << "  accepter: tcp," << host << "," << raw_port_ << "\n"
        << "  connector: serialdev," << terminal << "," << raw_rate << "n81,local\n"
        << "  options:\n    chardelay: false\n";
    ready_ = start();
}

// An IPv6 address needs brackets when a port follows it after a colon, as in [::1]:3001.
std::string Ser2netRun::host() const { return loopback_ == Loopback::V6 ? "[::1]" : "127.0.0.1"; }

bool Ser2netRun::start() {
    Command command;
    // With -n ser2net stays in the foreground, so the process started here is the one that
    // process_ later stops.
    command.words = {ser2net_program(), "-n", "-d", "-c", dir_ + "/ser2net.yaml", "-P", dir_ + "/ser2net.pid"};
    command.out = Sink::file(dir_ + "/ser2net-output.txt");
    command.err = Sink::output();
    process_.start(command);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // Both ports must listen. If the program could not be started, neither ever does, and the wait
    // ends after 20 seconds with false.
    auto up = [this] { return listening(rfc2217_port_, loopback_) && listening(raw_port_, loopback_); };
    while (!up() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return up();
}

DelayingRelay::DelayingRelay(int target_port, int one_way_delay_ms)
    : target_port_(target_port), delay_ms_(one_way_delay_ms), listener_(4) {
    // Started in the body, when all members the thread uses have been initialised.
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayingRelay::~DelayingRelay() {
    stopping_ = true;
    // Wakes the acceptor's poll. The flag is set before, so the loop ends on waking, and the
    // listener itself is closed only after the join.
    shutdown(listener_.fd(), SHUT_RDWR);
    acceptor_.join();
}

void DelayingRelay::accept_loop() {
    std::vector<int> sockets;
    while (!stopping_) {
        pollfd entry{listener_.fd(), POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0) continue;
        int client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        int server = connect_loopback(target_port_);
        if (server < 0) {
            // When the target refuses, the client just sees its connection close and the relay
            // goes on accepting.
            close(client);
            continue;
        }
        // Both threads of a connection use both descriptors, so they are kept until all threads
        // are joined; closed earlier, a number could be reused for another connection.
        sockets.insert(sockets.end(), {client, server});
        std::chrono::milliseconds delay(delay_ms_);
        // A thread copies its arguments, and an atomic cannot be copied, so the flag is passed by
        // reference for all to see the same one.
        pipes_.emplace_back(relay, client, server, delay, std::cref(stopping_));
        pipes_.emplace_back(relay, server, client, delay, std::cref(stopping_));
    }
    // The pipes end within their poll's wait once stopping is set.
    for (std::thread &pipe : pipes_) pipe.join();
    pipes_.clear();
    for (int s : sockets) close(s);
}
