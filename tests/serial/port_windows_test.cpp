// The Windows byte port under Wine against a pseudo-terminal whose other side
// the test plays: the cross-built port_script runs the port's calls, and the
// test checks what it printed and what reached the terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_path.h"
#include "tests/support/wine_serial.h"

namespace {

namespace fs = std::filesystem;

// The device end of a pseudo-terminal: every byte that arrives is noted with
// the terminal's settings at that moment and answered by its rule (by
// default echoed back).
class Device {
public:
    struct Rule {
        std::string reply;
        bool hang_up = false;
    };
    struct Arrival {
        uint8_t byte;
        termios settings;
    };

    // When the pseudo-terminal cannot be set up, path_ stays empty and no thread runs. The
    // destructor copes with that because it checks the thread and the descriptor separately.
    explicit Device(std::map<uint8_t, Rule> rules = {}) : rules_(std::move(rules)) {
        // Not inherited by the programs the test starts: the terminal hangs
        // up only when the last descriptor of its master side is closed.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        // ptsname hands back a static buffer that a later call may overwrite, so the name is
        // copied into path_ at once.
        path_ = ptsname(master_);
        // Started in the body, not in the initializer list: stop_, lock_ and arrivals_ are
        // declared after thread_ and must exist before serve() uses them.
        thread_ = std::thread([this] { serve(); });
    }
    ~Device() {
        stop_ = true;
        // The join comes before the look at master_, since serve() may close the descriptor itself
        // and set it to -1. Closing first would also pull the descriptor from under a running
        // poll.
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::string &path() const { return path_; }
    // The terminal's settings, which its two sides share.
    termios settings() const {
        // Zeroed first, so a failed tcgetattr, as after a hang-up, gives all zeros and not
        // leftover stack contents.
        termios now{};
        tcgetattr(master_, &now);
        return now;
    }
    bool set_settings(const termios &wanted) { return tcsetattr(master_, TCSANOW, &wanted) == 0; }
    std::vector<Arrival> arrivals() {
        // Hands out a copy made under the lock, so a caller can walk through it while serve() goes
        // on appending.
        std::lock_guard<std::mutex> lock(lock_);
        return arrivals_;
    }
    std::string received() {
        std::string bytes;
        for (const Arrival &arrival : arrivals()) bytes += static_cast<char>(arrival.byte);
        return bytes;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd entry{master_, POLLIN, 0};
            // The 5 ms limit bounds how long the destructor waits for the thread to see stop_. A
            // timeout, an error or a hang-up without input goes back to that check.
            if (poll(&entry, 1, 5) <= 0 || !(entry.revents & POLLIN)) continue;
            uint8_t bytes[256];
            ssize_t n = read(master_, bytes, sizeof bytes);
            // A failed read gives -1, and the loop then runs for no byte.
            for (ssize_t i = 0; i < n; i++) {
                termios settings{};
                // Taken before the byte is answered: a script that waits for the reply cannot
                // change the rate until the settings this byte came under are noted.
                tcgetattr(master_, &settings);
                {
                    std::lock_guard<std::mutex> lock(lock_);
                    // Noted before any reply or hang-up, so once a script has read the answer, the
                    // arrival is there for the test to check.
                    arrivals_.push_back({bytes[i], settings});
                }
                auto rule = rules_.find(bytes[i]);
                if (rule == rules_.end()) {
                    ssize_t written = write(master_, &bytes[i], 1);
                    (void)written;
                } else if (rule->second.hang_up) {
                    // Closing the master side is what hangs the terminal up. The -1 keeps the
                    // destructor from closing the same number again, and bytes left in this buffer
                    // are neither noted nor answered.
                    close(master_);
                    master_ = -1;
                    return;
                } else {
                    ssize_t written = write(master_, rule->second.reply.data(), rule->second.reply.size());
                    (void)written;
                }
            }
        }
    }

    // Read by the thread without the lock, so it must not change once the constructor has started
    // the thread.
    std::map<uint8_t, Rule> rules_;
    int master_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    // Shared by the thread and the test; touched only with lock_ held.
    std::vector<Arrival> arrivals_;
};

using wine_serial::PortScript;

std::vector<std::string> run_script(const std::vector<std::string> &steps) { return PortScript(steps).finish(); }

class WindowsPort : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so without a prefix no case
    // goes on to run a script.
    void SetUp() override { ASSERT_TRUE(wine_serial::prepare()) << "no Wine prefix at " << build_path(SERIAL_WINEPREFIX); }
};

// "read complete 4142 in 3 ms": the words before the time, and the time.
struct ReadLine {
    std::string what;
    // Stays -1 for a line of another form. That would pass a check for a short time, so tests that
    // set an upper limit check the words too.
    long ms = -1;
};
ReadLine read_line(const std::string &line) {
    std::smatch match;
    // The whole line must match; one that does not is kept whole in what, so a failed comparison
    // shows what was really printed.
    if (!std::regex_match(line, match, std::regex("(read .*) in ([0-9]+) ms"))) return {line, -1};
    return {match[1], std::stol(match[2])};
}

// Each write is followed by a read of its echo, which holds the script until the byte has arrived.
// So A1 is noted under the settings that open made, and A2 under those after the rate command.
TEST_F(WindowsPort, OpensRaw8N1WithoutFlowControlAt9600AndSetsTheRate) {
    Device device;
    wine_serial::link_ports({{3, device.path()}});
    std::vector<std::string> lines = run_script({"open", "0", "\\\\.\\COM3", "write", "0", "A1", "read", "0", "1", "5000",
                                                 "rate", "0", "115200", "write", "0", "A2", "read", "0", "1", "5000",
                                                 "rate", "0", "12345"});
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "open ok");
    EXPECT_EQ(read_line(lines[2]).what, "read complete A1");
    EXPECT_EQ(lines[3], "rate ok");
    EXPECT_EQ(read_line(lines[5]).what, "read complete A2");
    // Searching backwards from position 0 can only match at the start, so this is a prefix check
    // that leaves the error text in the parentheses open.
    EXPECT_EQ(lines[6].rfind("rate failed (", 0), 0u) << "only the rates a serial port has";
    std::vector<Device::Arrival> arrivals = device.arrivals();
    ASSERT_EQ(arrivals.size(), 2u);
    for (const Device::Arrival &arrival : arrivals) {
        SCOPED_TRACE(arrival.byte);
        const termios &settings = arrival.settings;
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(settings.c_oflag & OPOST, 0u);
        EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
        // CSIZE masks a field of several bits, so it is compared with CS8 as a whole and not
        // tested as a flag.
        EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    }
    // No rate command came before A1, so 9600 is the rate that opening alone sets.
    EXPECT_EQ(cfgetospeed(&arrivals[0].settings), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&arrivals[1].settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&arrivals[1].settings), static_cast<speed_t>(B115200));
}

TEST_F(WindowsPort, BytesGoBothWaysUnchangedAndAReadReturnsWhenItsBytesAreThere) {
    Device device;
    wine_serial::link_ports({{3, device.path()}});
    // None of them is taken as a control character either way; the echo
    // comes at once, long before the read's deadline.
    std::vector<std::string> lines =
        run_script({"open", "0", "\\\\.\\COM3", "write", "0", "000D0A11137FE3FF", "read", "0", "8", "20000"});
    ASSERT_EQ(lines.size(), 3u);
    // The length is given because the literal starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(device.received(), std::string("\x00\x0D\x0A\x11\x13\x7F\xE3\xFF", 8));
    ReadLine read = read_line(lines[2]);
    EXPECT_EQ(read.what, "read complete 000D0A11137FE3FF");
    EXPECT_LT(read.ms, 10000) << "a read waited for its deadline although its bytes had come";
}

TEST_F(WindowsPort, AReadEndsAtItsDeadlineWithWhatArrived) {
    // 51 is answered by a single byte, so the read that asks for two gets 42 and then has to wait
    // out its 300 ms.
    Device device({{0x51, {"\x42"}}});
    wine_serial::link_ports({{3, device.path()}});
    std::vector<std::string> lines = run_script({"open", "0", "\\\\.\\COM3", "write", "0", "51", "read", "0", "2", "300",
                                                 "read", "0", "1", "0"});
    ASSERT_EQ(lines.size(), 4u);
    ReadLine partial = read_line(lines[2]);
    EXPECT_EQ(partial.what.rfind("read timeout 42 (", 0), 0u) << partial.what;
    EXPECT_GE(partial.ms, 300);
    // Two spaces, because the hex text between them is empty when nothing was read.
    EXPECT_EQ(read_line(lines[3]).what.rfind("read timeout  (", 0), 0u) << "a deadline already past reads what is there";
}

TEST_F(WindowsPort, FlushDropsWhatArrivedAndBreakAndDrainWork) {
    Device device({{0x52, {"\x01\x02\x03"}}});
    wine_serial::link_ports({{3, device.path()}});
    // The 200 ms sleep lets the three reply bytes arrive before the flush; any that came later
    // would survive it and turn up in the next read. 53 has no rule and is echoed, which shows
    // that the port still carries bytes after the break.
    std::vector<std::string> lines = run_script({"open", "0", "\\\\.\\COM3", "write", "0", "52", "sleep", "200", "flush",
                                                 "0", "read", "0", "1", "200", "break", "0", "write", "0", "53", "drain",
                                                 "0", "read", "0", "1", "5000"});
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[3], "flush ok");
    EXPECT_EQ(read_line(lines[4]).what.rfind("read timeout  (", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "break ok") << "a terminal without a break lets it be";
    EXPECT_EQ(lines[7], "drain ok");
    EXPECT_EQ(read_line(lines[8]).what, "read complete 53");
}

TEST_F(WindowsPort, AHangUpFailsTheReadBeforeItsDeadlineAndLaterWrites) {
    // The empty reply is unused here: with hang_up set, serve() closes the terminal and returns
    // without writing.
    Device device({{0xFE, {"", true}}});
    wine_serial::link_ports({{3, device.path()}});
    std::vector<std::string> lines = run_script({"open", "0", "\\\\.\\COM3", "write", "0", "FE", "read", "0", "1", "20000",
                                                 "write", "0", "C1"});
    ASSERT_EQ(lines.size(), 4u);
    ReadLine read = read_line(lines[2]);
    EXPECT_EQ(read.what.rfind("read failed  (", 0), 0u) << read.what;
    EXPECT_LT(read.ms, 10000) << "the hang-up was only noticed at the deadline";
    EXPECT_EQ(lines[3].rfind("write failed (", 0), 0u) << lines[3];
}

TEST_F(WindowsPort, ASecondOpenIsRefusedInThisProgramAndAnotherUntilTheFirstIsClosed) {
    Device device;
    wine_serial::link_ports({{3, device.path()}});
    // In one program: every spelling of the same port.
    std::vector<std::string> lines = run_script({"open", "0", "\\\\.\\COM3", "open", "1", "\\\\.\\COM3", "open", "1",
                                                 "\\\\.\\com3", "open", "1", "COM3", "close", "0", "open", "1",
                                                 "\\\\.\\COM3"});
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "open ok");
    for (size_t i : {1, 2, 3}) EXPECT_EQ(lines[i].rfind("open failed busy (", 0), 0u) << lines[i];
    EXPECT_EQ(lines[5], "open ok") << "released on close";

    // Another program, while the first holds it.
    PortScript holder({"open", "0", "\\\\.\\COM3", "sleep", "60000"});
    // Without this wait the second program could get to the port first and be let in.
    ASSERT_TRUE(holder.wait_for("open ok"));
    lines = run_script({"open", "0", "\\\\.\\COM3"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("open failed busy (", 0), 0u) << lines[0];
}

// The part of a terminal's settings that a Windows port's settings (its DCB)
// carry: the rates, the framing, and flow control both ways.
std::string dcb_part(const termios &settings) {
    return "speed " + std::to_string(cfgetispeed(&settings)) + "/" + std::to_string(cfgetospeed(&settings)) +
           " framing " + std::to_string(settings.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) + " hardware flow " +
           std::to_string(settings.c_cflag & CRTSCTS) + " software flow " + std::to_string(settings.c_iflag & (IXON | IXOFF));
}

TEST_F(WindowsPort, ReleasingItLeavesTheDeviceAsItWasFound) {
    Device device;
    wine_serial::link_ports({{3, device.path()}});
    termios found = device.settings();
    // Two stop bits, both kinds of flow control and 19200 all differ from what the port sets on
    // opening, so settings it failed to put back would show.
    found.c_cflag |= CSTOPB | CRTSCTS;
    found.c_iflag |= IXON | IXOFF;
    cfsetispeed(&found, B19200);
    cfsetospeed(&found, B19200);
    ASSERT_TRUE(device.set_settings(found));
    std::vector<std::string> lines = run_script({"open", "0", "\\\\.\\COM3", "rate", "0", "115200", "write", "0", "A1",
                                                 "read", "0", "1", "5000", "close", "0"});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "open ok");
    EXPECT_EQ(read_line(lines[3]).what, "read complete A1");
    std::vector<Device::Arrival> arrivals = device.arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    // Guards the check below: had the port never changed the device, finding it unchanged
    // afterwards would prove nothing.
    EXPECT_NE(dcb_part(arrivals[0].settings), dcb_part(found)) << "the port did not set the device up";
    EXPECT_EQ(dcb_part(device.settings()), dcb_part(found));
}

TEST_F(WindowsPort, PortsAboveNineOpenAndDevicesThatCannotBeOpenedSayWhy) {
    Device device;
    std::string scratch = scratch_dir();
    // COM7 is left without a link on purpose, for the last open below.
    wine_serial::link_ports({{12, device.path()},
                             {4, scratch + "/no-such-device"},
                             {5, "/dev/null"},
                             {6, scratch}});
    std::vector<std::string> lines =
        run_script({"open", "0", "\\\\.\\COM12", "open", "1", "\\\\.\\COM4", "open", "1", "\\\\.\\COM5", "open", "1",
                    "\\\\.\\COM6", "open", "1", "\\\\.\\COM7"});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "open ok");
    const std::regex kinds[] = {
        std::regex("open failed absent \\(.+\\)"),        // a link to nothing
        std::regex("open failed not-terminal \\(.+\\)"),  // a device that is no serial port
        std::regex("open failed denied \\(.+\\)"),        // a folder, which Wine refuses to open
        std::regex("open failed absent \\(.+\\)"),        // no such port at all
    };
    for (size_t i = 0; i < 4; i++) EXPECT_TRUE(std::regex_match(lines[i + 1], kinds[i])) << lines[i + 1];
    fs::remove_all(scratch);
}

// Under this Wine a link on the Unix side reads as the file it names, and a
// Windows symbolic link cannot be made, so no case here has one.
TEST_F(WindowsPort, OnlyAFileOnADiskIsATraceFileAndItGetsTheSameLines) {
    Device device;
    wine_serial::link_ports({{3, device.path()}});
    std::string scratch = scratch_dir();
    fs::create_directory(scratch + "/folder");
    struct Case {
        std::string path;
        std::regex said;
    } cases[] = {
        {"Z:" + scratch + "/folder", std::regex("trace failed \\(Is a directory\\)")},
        {"NUL", std::regex("trace failed \\(Not a regular file\\)")},
        {"\\\\.\\pipe\\serial-port-test-no-such-pipe", std::regex("trace failed \\(.+\\)")},  // no server
        {"Z:" + scratch + "/trace.txt", std::regex("trace ok")},
    };
    std::vector<std::string> steps = {"open", "0", "\\\\.\\COM3"};
    // The good file comes last, after three refusals in the same slot, so it also shows that a
    // refused trace does not stop a later one.
    for (const Case &c : cases) steps.insert(steps.end(), {"trace", "0", c.path});
    steps.insert(steps.end(), {"write", "0", "A1"});
    std::vector<std::string> lines = run_script(steps);
    // One line for each case, besides those of the open and the write.
    ASSERT_EQ(lines.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_TRUE(std::regex_match(lines[i + 1], cases[i].said)) << cases[i].path << ": " << lines[i + 1];
    // As the console's lines, a trace line ends in CR LF on Windows.
    std::string trace = file_text(scratch + "/trace.txt");
    // The pattern has to match the whole file, so the write made after the trace began must be its
    // only line.
    EXPECT_TRUE(std::regex_match(trace, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} PORT0 > A1\r\n"))) << trace;
    fs::remove_all(scratch);
}

}  // namespace
