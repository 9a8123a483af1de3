// The emulator on real pseudo-terminals: the server in a thread of the test,
// the server on a modelled clock stepped by the test, and the program as a
// user starts it. The host side opens the terminal raw 8N1 and changes its
// rate as a driver does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/pty_server.h"
#include "tests/emulator/chip_host.h"
#include "tests/support/build_path.h"
#include "tests/support/child_process.h"

namespace {

using chip_host::Bytes;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The host's end of a terminal.
class Terminal {
public:
    explicit Terminal(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ >= 0) set_rate(B9600);
    }
    ~Terminal() {
        if (fd_ >= 0) close(fd_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A close then leaves the port's lines up.
    void keep_lines_on_close() {
        termios settings{};
        tcgetattr(fd_, &settings);
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    void set_rate(speed_t rate) {
        termios settings{};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&settings, rate);
        cfsetospeed(&settings, rate);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    void send(const Bytes &bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // What arrives within the deadline, up to count bytes.
    Bytes receive(size_t count, int deadline_ms = 500) {
        Bytes bytes;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
        while (bytes.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd fd{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t byte = 0;
            if (read(fd_, &byte, 1) != 1) break;
            bytes.push_back(byte);
        }
        return bytes;
    }
    // The bytes one read takes once any have come within the deadline.
    Bytes read_once(int deadline_ms = 2000) {
        pollfd fd{fd_, POLLIN, 0};
        uint8_t buffer[64];
        if (poll(&fd, 1, deadline_ms) <= 0) return {};
        ssize_t got = read(fd_, buffer, sizeof buffer);
        return got > 0 ? Bytes(buffer, buffer + got) : Bytes{};
    }
    Bytes exchange(const Bytes &bytes, size_t replies, int deadline_ms = 500) {
        send(bytes);
        return receive(replies, deadline_ms);
    }
    // Master reset (00h at 4800 bit/s) and calibration, as the driver does it.
    void master_reset() {
        set_rate(B4800);
        send({0x00});
        tcdrain(fd_);
        sleep_ms(20);
        set_rate(B9600);
        send({0xC1});
        sleep_ms(5);
        tcflush(fd_, TCIFLUSH);
    }

private:
    int fd_;
};

emulator::EmulatorConfig network_config(const std::string &network) {
    emulator::EmulatorConfig config;
    std::string error;
    EXPECT_TRUE(emulator::parse_emulator_config(network, "test network", config, error)) << error;
    return config;
}

// The server on a network description, in a thread; the lines it prints
// are collected, and what goes wrong as "problem: COMn: ...".
class Server {
public:
    explicit Server(const std::string &network, std::string links = "")
        : config_(network_config(network)),
          server_(config_, std::move(links), [this](const std::string &line) {
              std::lock_guard<std::mutex> lock(mutex_);
              lines_.push_back(line);
          }) {
        server_.on_problem([this](const std::string &line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back("problem: " + line);
        });
        outcome::Done started = server_.start();
        EXPECT_TRUE(started) << started.reason();
        thread_ = std::thread([this] {
            // As the emulator does, the server's thread asks to come first
            // where it may: on a busy machine it would otherwise read the
            // rate of a byte sent between two rate changes too late.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
            while (!stop_) server_.step(nullptr);
        });
    }
    ~Server() { stop(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void stop() {
        stop_ = true;
        // Ends the thread's wait at once rather than at its next timeout.
        server_.wake();
        if (thread_.joinable()) thread_.join();
    }
    // The nth printed line that starts with prefix, waiting a while for it.
    std::string line(const std::string &prefix, size_t nth = 0) {
        for (int i = 0; i < 200; i++) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                size_t seen = 0;
                for (const std::string &line : lines_)
                    if (line.compare(0, prefix.size(), prefix) == 0 && seen++ == nth) return line;
            }
            sleep_ms(10);
        }
        return "";
    }
    size_t count(const std::string &prefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string &line) {
            return line.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    // The terminal path of the nth "COMn /dev/pts/N" line.
    std::string terminal(int port, size_t nth = 0) {
        std::string found = line("COM" + std::to_string(port) + " /", nth);
        return found.substr(found.find(' ') + 1);
    }
    emulator::PtyServer &server() { return server_; }

private:
    emulator::EmulatorConfig config_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    emulator::PtyServer server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The server on a modelled clock that only the test moves, on COM3 of the
// default network with the given serial keys: what the host writes reaches
// the chip at the clock's time, replies and ticks are due by it.
class SteppedServer {
public:
    explicit SteppedServer(const std::string &serial_keys)
        : config_(network_config(std::string(devices::DEFAULT_NETWORK) + "[adapter.serial]\n" + serial_keys + "\n")),
          server_(config_, "", [](const std::string &) {}, clock_) {
        outcome::Done started = server_.start();
        EXPECT_TRUE(started) << started.reason();
    }

    // Moves the clock to at_us and does what is due by then.
    void at_us(int64_t at_us) {
        clock_.sleep_us(at_us - clock_.now_us());
        server_.step(nullptr);
    }
    // The host writes the bytes now; the server reads them before the clock moves on.
    void send(Terminal &host, const Bytes &bytes) {
        int64_t expected = chip().totals().bytes_in + static_cast<int64_t>(bytes.size());
        host.send(bytes);
        for (int i = 0; i < 5000 && chip().totals().bytes_in < expected; i++) server_.step(nullptr);
        ASSERT_EQ(chip().totals().bytes_in, expected);
    }
    // The master reset at at_us, the calibration byte 20 ms later.
    void detect(Terminal &host, int64_t at_us) {
        this->at_us(at_us);
        host.set_rate(B4800);
        send(host, {0x00});
        this->at_us(at_us + 20'000);
        host.set_rate(B9600);
        send(host, {0xC1});
    }
    std::string terminal() const { return server_.terminal(3); }
    emulator::Chip &chip() { return server_.chip(3); }

private:
    devices::ManualClock clock_;
    emulator::EmulatorConfig config_;
    emulator::PtyServer server_;
};

// A folder of the test's own, removed with what it holds when the test ends,
// however it ends.
class TemporaryFolder {
public:
    TemporaryFolder() {
        char name[] = "/tmp/emulator-test-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        path_ = name;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::string link_target(const std::string &link) {
    char target[256] = {};
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// The driver's set-up: parameters with their echoes, the rate read back, a reset.
const Bytes SETUP = {0x17, 0x45, 0x5B, 0x3F, 0x29, 0x0F, 0xC1};
const Bytes SETUP_REPLIES = {0x16, 0x44, 0x5A, 0x3E, 0x28, 0x00, 0xED};

// One search pass with the accelerator: the 16 replies.
Bytes search_pass(Terminal &host, const devices::Rom &choices) {
    Bytes sent = {0xC1, 0xE1, 0xF0, 0xE3, 0xB1, 0xE1};
    Bytes path = chip_host::search_choices(choices);
    sent.insert(sent.end(), path.begin(), path.end());
    sent.insert(sent.end(), {0xE3, 0xA1});
    Bytes heard = host.exchange(sent, 18);
    return heard.size() == 18 ? Bytes(heard.begin() + 2, heard.end()) : Bytes{};
}

TEST(PtyServer, AHostDetectsTheChipAndSearchesTheDefaultNetworkThroughTheLink) {
    TemporaryFolder temporary;
    const std::string &links = temporary.path();
    Server server(devices::DEFAULT_NETWORK, links);
    std::string terminal = server.terminal(3);
    ASSERT_EQ(terminal.rfind("/dev/", 0), 0u) << terminal;
    EXPECT_EQ(link_target(links + "/COM3"), terminal);

    Terminal host(links + "/COM3");
    ASSERT_TRUE(host.is_open());
    host.master_reset();
    EXPECT_EQ(host.exchange(SETUP, SETUP_REPLIES.size()), SETUP_REPLIES);
    // Pass 1 takes 0 at the first conflict, pass 2 takes 1 there.
    Bytes pass = search_pass(host, devices::Rom{});
    EXPECT_EQ(chip_host::rom_found(pass), (devices::Rom{0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56}));
    devices::Rom second = chip_host::rom_found(pass);
    int conflict = -1;
    for (int n = 0; n < 64; n++)
        if (((pass.at(n / 4) >> (2 * (n % 4))) & 3) == 1) conflict = n;  // d = 1 and r' = 0
    ASSERT_GE(conflict, 0);
    for (int n = conflict; n < 64; n++) rom::set_rom_bit(second, n, n == conflict ? 1 : 0);
    EXPECT_EQ(chip_host::rom_found(search_pass(host, second)), (devices::Rom{0xA2, 1, 2, 3, 4, 5, 6, 0x82}));

    server.stop();
    EXPECT_EQ(server.server().chip(3).totals().detections, 1);
    EXPECT_EQ(server.server().chip(3).totals().lost, 0);
}

TEST(PtyServer, TheHostsRateComesFromTheTerminalAndAMismatchIsGarbage) {
    Server server(devices::DEFAULT_NETWORK);
    Terminal host(server.terminal(3));
    host.master_reset();
    // A byte sent within a rate sample of the change may count at either
    // rate; later ones are garbage. The wait leaves the server many samples,
    // even on a machine so busy that its thread misses a few.
    host.set_rate(B19200);
    sleep_ms(50);
    EXPECT_EQ(host.exchange({0x0F}, 1, 100), Bytes{});
    host.set_rate(B9600);
    EXPECT_EQ(host.exchange({0x0F}, 1), Bytes{0x00});
    // The chip goes to 115200: its echo is garbage at 9600; at 115200 it answers.
    EXPECT_EQ(host.exchange({0x77}, 1), Bytes{0x76 ^ 0x5A});
    host.set_rate(B115200);
    EXPECT_EQ(host.exchange({0x0F, 0xC1}, 2), (Bytes{0x06, 0xED}));
}

TEST(PtyServer, AHostThatOpenedWroteAndClosedBeforeTheServerLookedReachesTheChip) {
    SteppedServer server("");
    server.at_us(1'000);
    {
        Terminal host(server.terminal());
        host.send({0xC1});
    }
    server.at_us(2'000);
    EXPECT_EQ(server.chip().totals().bytes_in, 1);
    EXPECT_EQ(server.chip().totals().detections, 1);
    // And a host that comes later is heard as well.
    Terminal again(server.terminal());
    server.send(again, {0x0F});
}

// COM3 back on its second terminal after an unplugging: its link leads
// there, and it answers a host's set-up.
void expect_back_through_the_link(Server &server, const std::string &links) {
    std::string again = server.terminal(3, 1);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(link_target(links + "/COM3"), again);
    Terminal host(links + "/COM3");
    host.master_reset();
    EXPECT_EQ(host.exchange(SETUP, SETUP_REPLIES.size()), SETUP_REPLIES);
}

TEST(PtyServer, AnUnpluggedAdapterHangsUpAndComesBackOnANewTerminal) {
    TemporaryFolder temporary;
    const std::string &links = temporary.path();
    Server server(std::string(devices::DEFAULT_NETWORK) +
                      "[adapter.serial]\nunplug_after_replies = 2\nreplug_after_s = 0.3\n",
                  links);
    {
        Terminal host(server.terminal(3));
        host.master_reset();
        EXPECT_EQ(host.exchange({0x17, 0x45}, 2), (Bytes{0x16, 0x44}));
        EXPECT_EQ(server.line("COM3 unplugged"), "COM3 unplugged");
        pollfd fd{host.fd(), POLLIN, 0};
        EXPECT_EQ(poll(&fd, 1, 100), 1);
        EXPECT_NE(fd.revents & POLLHUP, 0);
        uint8_t byte = 0x0F;
        EXPECT_EQ(write(host.fd(), &byte, 1), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(link_target(links + "/COM3"), "");
    }
    expect_back_through_the_link(server, links);
}

TEST(PtyServer, ATerminalThatCannotBeMadeAgainIsTriedUntilItCanAndTheReasonSaidOnce) {
    TemporaryFolder temporary;
    const std::string &folder = temporary.path();
    std::string links = folder + "/links";
    Server server(std::string(devices::DEFAULT_NETWORK) +
                      "[adapter.serial]\nunplug_after_replies = 2\nreplug_after_s = 0.1\n",
                  links);
    // A file where the links folder was: no link can be made in it.
    std::filesystem::rename(links, folder + "/away");
    std::ofstream(links) << "not a folder";
    {
        Terminal host(server.terminal(3));
        host.master_reset();
        EXPECT_EQ(host.exchange({0x17, 0x45}, 2), (Bytes{0x16, 0x44}));
        EXPECT_EQ(server.line("COM3 unplugged"), "COM3 unplugged");
    }
    EXPECT_EQ(server.line("problem: COM3: "),
              "problem: COM3: cannot make the link " + links + "/COM3: Not a directory; trying again until it can be made");
    // Tried again twice a second, said once.
    sleep_ms(1200);
    EXPECT_EQ(server.count("problem: "), 1u);
    EXPECT_EQ(server.count("COM3 /"), 1u);

    std::filesystem::remove(links);
    std::filesystem::rename(folder + "/away", links);
    expect_back_through_the_link(server, links);
    EXPECT_EQ(server.count("problem: "), 1u);
    server.stop();
}

TEST(PtyServer, TheProgramPrintsItsTerminalsThenReadyAndWritesItsFiguresWhenStopped) {
    TemporaryFolder temporary;
    const std::string &folder = temporary.path();
    Command command;
    command.words = {build_path(EMULATOR_PROGRAM), "--links", folder, "--stats", folder + "/stats"};
    command.out = Sink::pipe();
    command.err = Sink::inherited();
    ChildProcess emulator;
    ASSERT_TRUE(emulator.start(command));
    emulator.read_until(ChildProcess::Clock::now() + std::chrono::seconds(20),
                        [&] { return emulator.out().find("ready\n") != std::string::npos; });
    std::string printed = emulator.out();
    std::string terminal = printed.substr(0, printed.find('\n'));
    ASSERT_EQ(terminal.rfind("COM3 /dev/", 0), 0u) << printed;
    EXPECT_EQ(printed.substr(printed.find('\n') + 1), "ready\n");
    EXPECT_EQ(link_target(folder + "/COM3"), terminal.substr(5));
    {
        Terminal host(folder + "/COM3");
        host.master_reset();
        EXPECT_EQ(host.exchange({0x0F}, 1), Bytes{0x00});
    }

    EXPECT_EQ(emulator.stop(SIGTERM), 0);
    EXPECT_EQ(link_target(folder + "/COM3"), "");
    std::ifstream stats(folder + "/stats");
    std::string total, session;
    std::getline(stats, total);
    std::getline(stats, session);
    EXPECT_EQ(total.rfind("COM3 total bytes_in=3 bytes_out=1 ", 0), 0u) << total;
    EXPECT_EQ(session.rfind("COM3 session 1 bytes_in=3 bytes_out=1 ", 0), 0u) << session;
}

TEST(LatencyTimer, TicksFallEveryPeriodFromTheStartEachUpToTheJitterLate) {
    const struct {
        int64_t period_us;
        int64_t jitter_us;
    } cases[] = {{16'000, 0}, {16'000, 5'000}, {1'000, 1'000}};
    for (const auto &c : cases) {
        emulator::LatencyTimer timer(c.period_us, c.jitter_us, 7, 500);
        int64_t previous = 0;
        int64_t least = emulator::NEVER;
        int64_t most = 0;
        for (int64_t k = 1; k <= 1000; k++, timer.advance()) {
            int64_t late = timer.next_us() - (500 + k * c.period_us);
            ASSERT_GE(late, 0) << k;
            ASSERT_LE(late, c.jitter_us) << k;
            ASSERT_GE(timer.next_us(), previous) << k;
            previous = timer.next_us();
            least = std::min(least, late);
            most = std::max(most, late);
        }
        // Lateness spreads over the whole range.
        EXPECT_LE(least, c.jitter_us / 10);
        EXPECT_GE(most, c.jitter_us * 9 / 10);
    }
    // The seed decides the lateness.
    auto ticks = [](uint64_t seed) {
        emulator::LatencyTimer timer(16'000, 5'000, seed, 0);
        std::vector<int64_t> at;
        for (int k = 0; k < 20; k++, timer.advance()) at.push_back(timer.next_us());
        return at;
    };
    EXPECT_EQ(ticks(3), ticks(3));
    EXPECT_NE(ticks(3), ticks(4));
}

TEST(PtyServer, ThroughALatencyTimerRepliesWaitForATickAndComeTogether) {
    const struct {
        int latency_ms;
        int jitter_ms;
    } cases[] = {{20, 0}, {20, 8}, {10, 5}};
    for (const auto &c : cases) {
        const int64_t period = c.latency_ms * 1000;
        const int64_t jitter = c.jitter_ms * 1000;
        SteppedServer server("latency_ms = " + std::to_string(c.latency_ms) +
                             "\nlatency_jitter_ms = " + std::to_string(c.jitter_ms));
        Terminal host(server.terminal());
        server.detect(host, 1000);
        // Ticks fall every period from the terminal's making (time 0). After a
        // tick has surely come: three parameter writes, replied 1 ms apart.
        for (int64_t k = 10; k < 13; k++) {
            int64_t sent_at = k * period + jitter + 100;
            server.at_us(sent_at);
            server.send(host, {0x17, 0x45, 0x5B});
            for (int64_t at = sent_at + 500; at < (k + 1) * period; at += 500) server.at_us(at);
            server.at_us((k + 1) * period - 1);
            EXPECT_EQ(host.read_once(50), Bytes{}) << c.latency_ms << " " << c.jitter_ms << " " << k;
            // The next tick is late by at most the jitter.
            server.at_us((k + 1) * period + jitter);
            EXPECT_EQ(host.read_once(), (Bytes{0x16, 0x44, 0x5A})) << c.latency_ms << " " << c.jitter_ms << " " << k;
        }
        EXPECT_EQ(server.chip().totals().lost, 0);
    }
}

TEST(PtyServer, AReplyDueAfterATickWaitsForTheNextOne) {
    SteppedServer server("latency_ms = 3");
    Terminal host(server.terminal());
    server.detect(host, 1000);
    // Sent at 99.9 ms: the echoes are due at 101.984 and 103.026 ms, about the
    // tick at 102 ms. A server that wakes only after both still hands over
    // just the first, as at that tick.
    server.at_us(99'900);
    server.send(host, {0x17, 0x45});
    server.at_us(104'999);
    EXPECT_EQ(host.read_once(), Bytes{0x16});
    EXPECT_EQ(host.read_once(50), Bytes{});
    server.at_us(105'000);
    EXPECT_EQ(host.read_once(), Bytes{0x44});
}

TEST(PtyServer, AChipOnThePortsLinesPowersUpDeafWhenTheHostOpensAfterAClose) {
    const struct {
        const char *how;   // how the host ends its first session
        bool keeps_state;  // the chip still answers, calibrated
        int64_t power_ups;
    } cases[] = {
        {"closes", false, 2},
        {"closes with HUPCL cleared", true, 1},
        {"keeps another descriptor open", true, 1},
    };
    for (const auto &c : cases) {
        SteppedServer server("power_up_ms = 50");
        auto first = std::make_unique<Terminal>(server.terminal());
        // The terminal's first open, seen at 10 ms, powers the chip up: for
        // 50 ms it hears nothing, not even a master reset.
        server.at_us(10'000);
        server.detect(*first, 12'000);
        server.send(*first, {0x0F});
        server.at_us(50'000);
        EXPECT_EQ(first->read_once(50), Bytes{}) << c.how;
        server.detect(*first, 70'000);
        server.send(*first, {0x0F});
        server.at_us(100'000);
        EXPECT_EQ(first->read_once(), Bytes{0x00}) << c.how;

        const std::string how = c.how;
        std::unique_ptr<Terminal> other;
        if (how == "keeps another descriptor open") other = std::make_unique<Terminal>(server.terminal());
        if (how == "closes with HUPCL cleared") first->keep_lines_on_close();
        first.reset();
        server.at_us(150'000);
        Terminal again(server.terminal());
        // Within 50 ms of the open a powered-up chip hears not even a master
        // reset; later it still waits for its calibration.
        server.detect(again, 160'000);
        for (int64_t at : {180'000, 300'000}) {
            server.at_us(at);
            server.send(again, {0x0F});
            server.at_us(at + 5'000);
            EXPECT_EQ(again.read_once(c.keeps_state ? 2000 : 50), c.keeps_state ? Bytes{0x00} : Bytes{})
                << c.how << " " << at;
        }
        EXPECT_EQ(server.chip().totals().power_ups, c.power_ups) << c.how;
    }
}

TEST(PtyServer, TheLinksFolderIsMadeWithItsParents) {
    TemporaryFolder temporary;
    const std::string &folder = temporary.path();
    std::string links = folder + "/made/for/links";
    {
        Server server(devices::DEFAULT_NETWORK, links);
        EXPECT_EQ(link_target(links + "/COM3"), server.terminal(3));
    }
    // Under a file, it cannot be made.
    std::ofstream(folder + "/file") << "not a folder";
    emulator::EmulatorConfig config = network_config(devices::DEFAULT_NETWORK);
    emulator::PtyServer server(config, folder + "/file/links", [](const std::string &) {});
    outcome::Done started = server.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.reason().rfind("cannot make the folder " + folder + "/file/links: ", 0), 0u) << started.reason();
}

}  // namespace
