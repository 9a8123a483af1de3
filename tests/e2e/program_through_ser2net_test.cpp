// The real program with the serial driver reaching the adapter emulator
// through a real network serial server (ser2net on loopback ports), over
// RFC 2217 and raw TCP, directly and behind a relay that delays the link:
// the same transcripts as with a local terminal, a run that goes on after the
// server restarts, and a clear line for a server that is not there.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/emulator_runner.h"
#include "tests/support/network_server.h"
#include "tests/support/program_runner.h"
#include "tests/support/scenario_text.h"

namespace {

using namespace scenario;

const std::string SENSOR = "A2 01 02 03 04 05 06 82";

ProgramOptions serial_options(const EmulatorRun &emulator, const std::string &address) {
    ProgramOptions options;
    options.executable = serial_program_path();
    options.environment = emulator.environment();
    options.environment["ONEWIRE_COM3"] = address;
    options.stdout_file = emulator.dir() + "/out.txt";
    return options;
}

// How the driver reaches the server.
struct Link {
    const char *name;
    bool raw;
    const char *rate;  // ONEWIRE_BAUD; "" leaves the rate to the driver
    int delay_ms;      // each way, through the relay; 0: straight to the server
    bool ipv6 = false; // the server on the IPv6 loopback address
};

struct Network {
    const char *name;
    std::string config;
    bool fast;  // the serial run and the emulator under libfaketime
    const char *until = "";  // compared up to the end of the line with this text; "": all of it
};

std::string up_to_line_with(const std::string &text, const std::string &part) {
    size_t at = part.empty() ? std::string::npos : text.find(part);
    return at == std::string::npos ? text : text.substr(0, text.find('\n', at) + 1);
}

void PrintTo(const Link &link, std::ostream *out) { *out << link.name; }
void PrintTo(const Network &network, std::ostream *out) { *out << network.name; }

class NetworkTranscript : public testing::TestWithParam<std::tuple<Network, Link>> {};

TEST_P(NetworkTranscript, EqualsTheSimulatedDriversOnTheSameNetwork) {
    const auto &[network, link] = GetParam();
    // The simulated driver's transcript, in virtual time, whatever the
    // serial run's clock.
    ProgramOptions simulated_options;
    simulated_options.config = in_virtual_time(network.config);
    ProgramRun simulated = run_program(simulated_options);
    ASSERT_EQ(simulated.exit_code, 0) << simulated.err;
    const std::string expected = up_to_line_with(simulated.out, network.until);
    if (link.ipv6 && !has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback address on this machine";
    EmulatorRun emulator(network.config, network.fast);
    ASSERT_TRUE(emulator.ready());
    Ser2netRun server(emulator.link(3), emulator.dir(), link.ipv6 ? Loopback::V6 : Loopback::V4);
    ASSERT_TRUE(server.ready()) << file_text(emulator.dir() + "/ser2net-output.txt");
    std::unique_ptr<DelayingRelay> relay;
    std::string address = link.raw ? server.raw_address() : server.rfc2217_address();
    if (link.delay_ms > 0) {
        relay = std::make_unique<DelayingRelay>(server.rfc2217_port(), link.delay_ms);
        address = "rfc2217://127.0.0.1:" + std::to_string(relay->port());
    }
    ProgramOptions options = serial_options(emulator, address);
    options.environment["ONEWIRE_BAUD"] = link.rate;
    options.faketime = network.fast;
    options.kill_when = expected;
    ProgramRun serial = run_program(options);
    std::string out = file_text(options.stdout_file);
    EXPECT_FALSE(serial.timed_out);
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_EQ(serial.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Links, NetworkTranscript,
    testing::Combine(
        testing::Values(Network{"OneShotReport",
                                exit_after(4) + adapter_on(3) +
                                    sensor_device(SENSOR, 101325, 215, "present_until = 1\n") +
                                    plain_device("28 11 22 33 44 55 66 56"),
                                false},
                        Network{"AOneShotThenALoggingRunsFirstSamples",
                                exit_after(5) + adapter_on(3) +
                                    sensor_device(SENSOR, 101325, 215, "present_until = 2\n") +
                                    plain_device("0F 00 00 00 00 00 00 42"),
                                true, "C  (9)"}),
        testing::Values(Link{"Rfc2217AtTheRateChosenForTheLink", false, "", 0},
                        Link{"Rfc2217At115200", false, "115200", 0}, Link{"Rfc2217At9600", false, "9600", 0},
                        Link{"Rfc2217Behind10msEachWay", false, "", 10}, Link{"RawTcpAt9600", true, "", 0},
                        Link{"Rfc2217OverIpv6", false, "", 0, true})),
    [](const testing::TestParamInfo<std::tuple<Network, Link>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// In real time: the server is stopped after the logging run's first sample
// and started again three seconds later. The connection is gone; the next
// sample, a minute after the first, finds the server back and the run goes
// on in the same pass.
TEST(NetworkProgramInRealTime, AServerRestartedInALoggingRunIsTakenUpAgainAndTheRunGoesOn) {
    EmulatorRun emulator(adapter_on(3) + sensor_device(SENSOR, 101325, 215));
    ASSERT_TRUE(emulator.ready());
    Ser2netRun server(emulator.link(3), emulator.dir());
    ASSERT_TRUE(server.ready());
    ProgramOptions options = serial_options(emulator, server.rfc2217_address());
    options.kill_when = "C  (";
    options.kill_when_times = 2;
    options.timeout_s = 200;
    std::thread restart([&] {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (file_text(options.stdout_file).find("C  (0)") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server.stop();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        server.start();
    });
    ProgramRun run = run_program(options);
    restart.join();
    EXPECT_FALSE(run.timed_out);
    std::string out = file_text(options.stdout_file);
    const std::string sample = "Oversembling on, Multimess, Continuously, 1051.09 hPa, 21.50 \xC2\xB0" "C  (";
    std::string logging_start = "ow found on com3\n82060504030201A2\n";
    size_t first = out.find(sample + "0)\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.substr(first), sample + "0)\n" + sample + "1)\n");
    EXPECT_EQ(out.find(logging_start, out.find(logging_start) + 1), out.rfind(logging_start)) << "one pass only";
    EXPECT_EQ(run.err, "");
    // The chip was found anew through the new connection.
    EXPECT_GE(figure(figures_line_of(emulator.stop(), "COM3 total"), "detections"), 2);
}

// In real time, through ser2net behind a relay that holds every chunk 10 ms
// each way (the driver then runs at 9600 bit/s), with a reply lost and one
// spoilt in the logging run's first sample: the run's lines are as on a
// perfect link up to it, and the fault costs that sample at most.
TEST(NetworkProgramInRealTime, BehindASlowLinkALostAndASpoiltReplyCostAtMostThatSample) {
    EmulatorRun emulator(adapter_on(3, "[adapter.serial]\nreply_dropped = [212]\nreply_corrupted = [225]\n") +
                         sensor_device(SENSOR, 101325, 215));
    ASSERT_TRUE(emulator.ready());
    Ser2netRun server(emulator.link(3), emulator.dir());
    ASSERT_TRUE(server.ready());
    DelayingRelay relay(server.rfc2217_port(), 10);
    ProgramOptions options = serial_options(emulator, "rfc2217://127.0.0.1:" + std::to_string(relay.port()));
    options.kill_when = "C  (";
    options.timeout_s = 200;
    ProgramRun run = run_program(options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.err, "");
    std::string out = file_text(options.stdout_file);
    const std::string logging_start = "ow found on com3\n82060504030201A2\n";
    std::string head = errors_up_to(2) + logging_start + "1013.25 hPa, 21.50 \xC2\xB0" "C\n" + CALIBRATION + logging_start;
    EXPECT_EQ(out.substr(0, head.size()), head);
    std::string first_sample = out.size() > head.size() ? lines_of(out.substr(head.size())).front() : "";
    EXPECT_TRUE(is_logging_sample(first_sample, {0, 1})) << first_sample;
    std::string totals = figures_line_of(emulator.stop(), "COM3 total");
    EXPECT_EQ(figure(totals, "dropped"), 1);
    EXPECT_EQ(figure(totals, "corrupted"), 1);
}

// A loopback port whose listener never takes a connection. With room in its
// queue the kernel completes every connection and nothing is ever said on it
// (a server that stays silent); with the queue full (a backlog of 0 and two
// connections waiting) the kernel drops every further request (an address
// that does not answer).
class IdleListener {
public:
    explicit IdleListener(bool queue_full) : listener_(queue_full ? 0 : 8) {
        if (!queue_full) return;
        for (int &s : fillers_) s = connect_loopback(listener_.port(), false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~IdleListener() {
        for (int s : fillers_)
            if (s >= 0) close(s);
    }
    IdleListener(const IdleListener &) = delete;
    IdleListener &operator=(const IdleListener &) = delete;
    int port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    int fillers_[2] = {-1, -1};
};

// A client of the server at address that holds its port (the server gives
// it the port once the last client's session has ended): the connection, or
// -1.
int hold_server_port(const std::string &address) {
    int port = std::stoi(address.substr(address.rfind(':') + 1));
    for (int attempt = 0; attempt < 20; attempt++) {
        int s = connect_loopback(port);
        if (s >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            char text[256];
            ssize_t got = recv(s, text, sizeof text, MSG_DONTWAIT);
            bool turned_away = got == 0 || (got > 0 && std::string(text, static_cast<size_t>(got)).find("in use") != std::string::npos);
            if (!turned_away) return s;
            close(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return -1;
}

// The program with COM3 on a server that cannot serve it: every port an
// error without a stall, and one line about COM3 on standard error.
TEST(NetworkProgram, AServerThatIsNotThereOrBusyIsNamedOnceAndItsPortIsAnError) {
    EmulatorRun emulator(QUICK + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56"));
    ASSERT_TRUE(emulator.ready());
    Ser2netRun server(emulator.link(3), emulator.dir());
    ASSERT_TRUE(server.ready());
    IdleListener unanswering(true);
    IdleListener silent(false);
    int nobody = free_tcp_port();
    const struct {
        const char *name;
        std::string address;
        std::string reason;
        bool hold;  // another client holds the server's port
    } cases[] = {
        {"refused", "rfc2217://127.0.0.1:" + std::to_string(nobody), "Connection refused", false},
        {"refused, raw", "socket://127.0.0.1:" + std::to_string(nobody), "Connection refused", false},
        {"unanswered", "rfc2217://127.0.0.1:" + std::to_string(unanswering.port()), "Connection timed out", false},
        {"silent", "rfc2217://127.0.0.1:" + std::to_string(silent.port()),
         "the server did not take up the COM port option", false},
        {"busy", server.rfc2217_address(), "the server closed the connection", true},
        {"busy, raw", server.raw_address(), "the server closed the connection", true},
        {"an unknown host", "rfc2217://no-such-host.invalid:3003", "", false},
        {"not an address", "rfc2217://127.0.0.1", "not rfc2217://HOST:PORT or socket://HOST:PORT", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int holder = c.hold ? hold_server_port(c.address) : -1;
        if (c.hold) ASSERT_GE(holder, 0) << "the server's port could not be held";
        ProgramOptions options = serial_options(emulator, c.address);
        options.stdout_file.clear();
        options.input = "1\n";
        options.timeout_s = 30;  // a connect left to the system's own timeout takes minutes
        ProgramRun run = run_program(options);
        if (holder >= 0) close(holder);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.out.substr(0, 2000), errors_up_to(20));
        std::string told = "serial driver: cannot open COM3 (" + c.address + "): ";
        EXPECT_EQ(run.err.substr(0, told.size()), told) << run.err;
        // A busy server's own words follow when they came before the connection's end.
        if (!c.reason.empty()) EXPECT_EQ(run.err.substr(0, told.size() + c.reason.size()), told + c.reason);
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.exit_code, 0);
    }
}

// A raw TCP port whose server runs its serial port at another rate than the
// chip's: no adapter answers, and standard error says once what to look at.
TEST(NetworkProgram, ARawPortAtAnotherRateIsAnErrorWithAHintOnTheServersRate) {
    EmulatorRun emulator(QUICK + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56"));
    ASSERT_TRUE(emulator.ready());
    Ser2netRun server(emulator.link(3), emulator.dir(), Loopback::V4, 115200);
    ASSERT_TRUE(server.ready());
    ProgramOptions options = serial_options(emulator, server.raw_address());
    options.stdout_file.clear();
    options.input = "1\n";
    options.timeout_s = 60;
    ProgramRun run = run_program(options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, errors_up_to(20));
    EXPECT_EQ(run.err, "serial driver: COM3 (" + server.raw_address() +
                           "): no adapter answers at 9600 bit/s; the server's own port rate may differ and must be "
                           "set on the server\n");
    EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
