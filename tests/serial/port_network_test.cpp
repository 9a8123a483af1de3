// The network byte ports against a scripted server on a loopback port: what
// they send to set a port up, the escaping both ways, what they make of a
// server that refuses the option, sets another rate, or closes at once, and
// the chip woken behind a raw port.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial/chip_protocol.h"
#include "serial/port/network.h"
#include "serial/serial_line.h"
#include "serial/port/telnet.h"
#include "tests/support/network_server.h"

namespace {

using namespace serial::telnet;
using Bytes = std::vector<uint8_t>;

// One connection's other end, for a script.
class ServerSide {
public:
    explicit ServerSide(int fd) : fd_(fd) {}

    void send(const Bytes &bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Ends the connection both ways, as a server that hangs up does.
    void hang_up() const { shutdown(fd_, SHUT_RDWR); }
    // Reads until the bytes read end with tail (or two seconds pass); all of them.
    Bytes read_through(const Bytes &tail) const {
        Bytes got;
        while (got.size() < tail.size() || !std::equal(tail.begin(), tail.end(), got.end() - static_cast<long>(tail.size()))) {
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 2000) <= 0) break;
            uint8_t byte = 0;
            if (recv(fd_, &byte, 1, 0) != 1) break;
            got.push_back(byte);
        }
        return got;
    }

private:
    int fd_;
};

// A server on a free loopback port that runs script on the first connection.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(const ServerSide &)> script) : listener_(1) {
        thread_ = std::thread([this, script] {
            int connection = accept(listener_.fd(), nullptr, nullptr);
            if (connection < 0) return;
            script(ServerSide(connection));
            // Held open until the client has had its say.
            pollfd entry{connection, POLLIN, 0};
            while (poll(&entry, 1, 2000) > 0) {
                uint8_t buffer[256];
                if (recv(connection, buffer, sizeof buffer, 0) <= 0) break;
            }
            close(connection);
        });
    }
    ~ScriptedServer() {
        shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }
    std::string address() const { return "rfc2217://127.0.0.1:" + std::to_string(listener_.port()); }
    std::string raw_address() const { return "socket://127.0.0.1:" + std::to_string(listener_.port()); }

private:
    LoopbackListener listener_;
    std::thread thread_;
};

Bytes subnegotiation(uint8_t code, const Bytes &value) {
    Bytes out = {IAC, SB, OPTION_COM_PORT, code};
    out.insert(out.end(), value.begin(), value.end());
    out.insert(out.end(), {IAC, SE});
    return out;
}

const Bytes AGREE = {IAC, DO, OPTION_BINARY, IAC, WILL, OPTION_BINARY, IAC, DO, OPTION_SUPPRESS_GO_AHEAD,
                     IAC, WILL, OPTION_SUPPRESS_GO_AHEAD, IAC, DO, OPTION_COM_PORT};
const Bytes PURGE_BOTH = subnegotiation(12, {3});

// Agrees, answers every setting but the modem lines (as ser2net on a
// pseudo-terminal does), and returns what the client sent for them.
Bytes set_up(const ServerSide &server) {
    Bytes sent = server.read_through({IAC, WILL, OPTION_COM_PORT});
    server.send(AGREE);
    Bytes settings = server.read_through(PURGE_BOTH);
    sent.insert(sent.end(), settings.begin(), settings.end());
    Bytes answers;
    for (const Bytes &answer : {subnegotiation(101, {0x00, 0x00, 0x25, 0x80}), subnegotiation(102, {8}),
                                subnegotiation(103, {1}), subnegotiation(104, {1}), subnegotiation(105, {1}),
                                subnegotiation(110, {0}), subnegotiation(111, {0}), subnegotiation(112, {3})})
        answers.insert(answers.end(), answer.begin(), answer.end());
    server.send(answers);
    return sent;
}

TEST(NetworkPort, OffersTheOptionsSetsThePortUpInOneGoAndEscapesFFBothWays) {
    Bytes sent_at_open;
    Bytes data_sent;
    ScriptedServer server([&](const ServerSide &side) {
        sent_at_open = set_up(side);
        data_sent = side.read_through({0x01});
        side.send({0xFF, 0xFF, 0x02});
    });
    serial::OpenResult opened = serial::open_network_port(server.address());
    ASSERT_TRUE(opened.port) << opened.port.reason();
    const Bytes data = {0xFF, 0x01};
    ASSERT_TRUE((*opened.port)->write(data.data(), data.size()));
    uint8_t reply[2] = {};
    serial::ReadResult result = (*opened.port)->read(reply, 2, (*opened.port)->now() + 2'000'000);
    EXPECT_EQ(result.status, serial::ReadStatus::Complete);
    EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0xFF, 0x02}));
    opened.port->reset();

    Bytes expected = offers();
    for (const Bytes &setting :
         {subnegotiation(1, {0x00, 0x00, 0x25, 0x80}), subnegotiation(2, {8}), subnegotiation(3, {1}),
          subnegotiation(4, {1}), subnegotiation(5, {1}), subnegotiation(5, {8}), subnegotiation(5, {11}),
          subnegotiation(10, {0}), subnegotiation(11, {0}), PURGE_BOTH})
        expected.insert(expected.end(), setting.begin(), setting.end());
    EXPECT_EQ(sent_at_open, expected);
    EXPECT_EQ(data_sent, (Bytes{0xFF, 0xFF, 0x01}));
}

TEST(NetworkPort, ARateTheServerDoesNotSetFailsItsCallWithTheRateItSet) {
    ScriptedServer server([](const ServerSide &side) {
        set_up(side);
        side.read_through(subnegotiation(1, {0x00, 0x01, 0xC2, 0x00}));
        side.send(subnegotiation(101, {0x00, 0x00, 0xE1, 0x00}));
    });
    serial::OpenResult opened = serial::open_network_port(server.address());
    ASSERT_TRUE(opened.port) << opened.port.reason();
    outcome::Done set = (*opened.port)->set_rate(115200);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.reason(), "the server set 57600 bit/s, not 115200");
}

TEST(NetworkPort, AServerThatDoesNotServeThePortFailsTheOpenWithItsReason) {
    const struct {
        const char *name;
        std::function<void(const ServerSide &)> script;
        std::string reason;
    } cases[] = {
        {"refuses the option",
         [](const ServerSide &side) {
             side.read_through({IAC, WILL, OPTION_COM_PORT});
             side.send({IAC, DONT, OPTION_COM_PORT});
         },
         "the server does not offer the COM port option"},
        {"cannot set the framing",
         [](const ServerSide &side) {
             side.read_through({IAC, WILL, OPTION_COM_PORT});
             side.send(AGREE);
             side.read_through(PURGE_BOTH);
             side.send(subnegotiation(103, {3}));
             side.send(subnegotiation(112, {3}));
         },
         "the server's port cannot be set to 9600 bit/s, 8N1"},
        {"says it is busy and closes",
         [](const ServerSide &side) {
             const std::string text = "Port already in use\r\n";
             side.send(Bytes(text.begin(), text.end()));
             side.hang_up();
         },
         "the server closed the connection"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        serial::OpenResult opened = serial::open_network_port(server.address());
        EXPECT_FALSE(opened.port);
        EXPECT_EQ(opened.port.reason().substr(0, c.reason.size()), c.reason);
    }
}

// A raw TCP port opens once connected; the chip behind it is then asked to
// answer and its reset reply waited for, not a fixed time; a busy server's
// words and its closing are still seen and named, and a port where nothing
// answers still opens, for the detection to say what it finds.
TEST(NetworkPort, TheChipBehindARawPortIsWaitedForAndABusyServersEndFailsTheWake) {
    namespace chip = serial::chip;
    const Bytes wake = {chip::CMD_RESET, chip::MODE_COMMAND, chip::CMD_PULSE_END, chip::CMD_RESET};
    const uint8_t presence = chip::RESET_REPLY.value | chip::RESET_PRESENCE;
    Bytes heard;  // what the chip that answers was sent
    const struct {
        const char *name;
        std::function<void(const ServerSide &)> script;
        bool wakes;
        std::string reason;
        bool whole_reason = false;  // else its beginning
    } cases[] = {
        {"a chip that answers the reset", [&](const ServerSide &side) {
             heard = side.read_through(wake);
             side.send({presence});
         },
         true, ""},
        {"a line of text that is no reply, then the chip", [&](const ServerSide &side) {
             side.read_through(wake);
             side.send({'o', 'k', '\r', '\n', static_cast<uint8_t>(presence | chip::RESET_PROGRAM_VOLTAGE)});
         },
         true, ""},
        {"nothing answers", [](const ServerSide &) {}, true, ""},
        {"busy: its words and the end",
         [](const ServerSide &side) {
             const std::string text = "Port already in use\r\n";
             side.send(Bytes(text.begin(), text.end()));
             side.hang_up();
         },
         false, "the server closed the connection"},
        // Read before the end, so that the end is the server's close, not a reset.
        {"its words named whole",
         [&](const ServerSide &side) {
             side.read_through(wake);
             const std::string text = "\r\nPort already in use\r\n\r\n";
             side.send(Bytes(text.begin(), text.end()));
             side.hang_up();
         },
         false, "the server closed the connection: Port already in use", true},
        {"no words of a server that sent other bytes too",
         [&](const ServerSide &side) {
             side.read_through(wake);
             side.send({0x01, 'o', 'k'});
             side.hang_up();
         },
         false, "the server closed the connection", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        serial::OpenResult opened = serial::open_network_port(server.raw_address());
        ASSERT_TRUE(opened.port) << opened.port.reason();
        EXPECT_FALSE((*opened.port)->changes_rate());
        outcome::Done woken = serial::wake_at_fixed_rate(**opened.port);
        EXPECT_EQ(woken.ok(), c.wakes);
        if (!woken) {
            EXPECT_EQ(c.whole_reason ? woken.reason() : woken.reason().substr(0, c.reason.size()), c.reason);
            continue;
        }
        // The answer is not left for the serial line to take as a reply.
        uint8_t byte = 0;
        serial::ReadResult result = (*opened.port)->read(&byte, 1, (*opened.port)->now() + 50'000);
        EXPECT_EQ(result.count, 0u);
    }
    EXPECT_EQ(heard, wake);
}

}  // namespace
