// The POSIX byte port on a real pseudo-terminal, the COM port mapping, the
// lines about devices that cannot be opened, and the trace.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>
#include <string>

#include "core/driver_core.h"
#include "serial/port/port.h"
#include "serial/serial_ports.h"
#include "serial/port/trace.h"

namespace {

using serial::OpenFailure;
using serial::ReadStatus;

// A pseudo-terminal; the port opens its slave side.
struct Pty {
    // Set before the constructor's body runs, which tests it. O_NOCTTY keeps the terminal from
    // becoming the controlling one of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    std::string path;
    Pty() {
        // The slave side can be opened only after both the grant and the unlock. If a step fails
        // the path stays empty.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = ptsname(master);
    }
    ~Pty() { hang_up(); }
    void hang_up() {
        if (master >= 0) close(master);
        // Marks the master as closed, so that the destructor does nothing after a test has hung up
        // itself, rather than close a number that may since belong to another file.
        master = -1;
    }
    // Blocks until count bytes have come, or returns fewer when the read fails or ends. It can
    // return more than count, as each read takes up to 64 bytes.
    std::string read_master(size_t count) {
        std::string got;
        char buffer[64];
        while (got.size() < count) {
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

// mkstemp writes the name it chose over the X's in the array, which is why the array is returned
// afterwards. The caller removes the file.
std::string scratch_file(const std::string &content) {
    char name[] = "/tmp/serial-port-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) {
        ssize_t written = write(fd, content.data(), content.size());
        (void)written;
        close(fd);
    }
    return name;
}

TEST(PosixPort, OpensRaw8N1WithoutFlowControlAt9600AndSetsTheRate) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    serial::OpenResult opened = serial::open_port(pty.path);
    ASSERT_TRUE(opened.port) << opened.port.reason();
    termios settings{};
    ASSERT_EQ(tcgetattr(pty.master, &settings), 0);  // the two sides share their settings
    // With these off, bytes are passed on without waiting for a line end, are not sent back, and
    // raise no signals.
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    // Each of these would alter received data: IXON takes 0x11 and 0x13 as flow control, ICRNL
    // turns 0x0D into 0x0A, and ISTRIP clears the top bit.
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    // CSIZE masks a field of several bits, so the field is compared with CS8 as a whole.
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));

    // The result wraps an owning pointer: the star takes the pointer out of the result, and the
    // arrow then reaches the port.
    ASSERT_TRUE((*opened.port)->set_rate(115200));
    ASSERT_EQ(tcgetattr(pty.master, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_FALSE((*opened.port)->set_rate(12345));
}

TEST(PosixPort, BytesGoBothWaysUnchanged) {
    Pty pty;
    serial::OpenResult opened = serial::open_port(pty.path);
    ASSERT_TRUE(opened.port) << opened.port.reason();
    const uint8_t out[] = {0x00, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0xE3, 0xFF};  // none of them taken as control
    ASSERT_TRUE((*opened.port)->write(out, sizeof out));
    ASSERT_TRUE((*opened.port)->drain());
    // The length is given explicitly because the data begins with a zero byte, at which a C string
    // would end.
    EXPECT_EQ(pty.read_master(sizeof out), std::string(reinterpret_cast<const char *>(out), sizeof out));
    ASSERT_EQ(write(pty.master, out, sizeof out), static_cast<ssize_t>(sizeof out));
    uint8_t in[sizeof out] = {};
    // Deadlines are points on the port's own clock in microseconds, not durations, so this one
    // lies five seconds ahead. The read returns as soon as all eight bytes are in.
    serial::ReadResult result = (*opened.port)->read(in, sizeof in, (*opened.port)->now() + 5'000'000);
    EXPECT_EQ(result.status, ReadStatus::Complete);
    EXPECT_EQ(std::string(in, in + sizeof in), std::string(out, out + sizeof out));
}

TEST(PosixPort, ASecondOpenIsRefusedUntilTheFirstIsClosed) {
    Pty pty;
    serial::OpenResult first = serial::open_port(pty.path);
    ASSERT_TRUE(first.port) << first.port.reason();
    serial::OpenResult second = serial::open_port(pty.path);
    EXPECT_FALSE(second.port);
    EXPECT_EQ(second.failure, OpenFailure::Busy);
    EXPECT_EQ(second.port.reason(), "Device or resource busy");
    // Destroys the port through the owning pointer inside the result, which is what releases the
    // device. The refused second open must leave the first one's hold intact until here.
    first.port->reset();
    EXPECT_TRUE(serial::open_port(pty.path).port) << "released on close";
}

TEST(PosixPort, AReadEndsAtItsDeadlineWithWhatArrived) {
    Pty pty;
    serial::OpenResult opened = serial::open_port(pty.path);
    ASSERT_TRUE(opened.port);
    serial::Port &port = **opened.port;
    // One byte is sent and two are asked for, so the read below can end only by its deadline, with
    // a count of 1.
    ASSERT_EQ(write(pty.master, "\x42", 1), 1);
    uint8_t in[2] = {};
    serial::Micros start = port.now();
    serial::ReadResult result = port.read(in, 2, start + 100'000);
    EXPECT_EQ(result.status, ReadStatus::Timeout);
    EXPECT_EQ(result.count, 1u);
    EXPECT_EQ(in[0], 0x42);
    // Only the lower bound is checked: a return before the 100 ms are over would mean the read
    // gave up early, while a late one may just be a busy machine.
    EXPECT_GE(port.now() - start, 100'000);
    ASSERT_FALSE(result.whole);
    EXPECT_EQ(result.whole.reason(), "Connection timed out");
}

TEST(PosixPort, AHangUpEndsAReadBeforeItsDeadline) {
    Pty pty;
    serial::OpenResult opened = serial::open_port(pty.path);
    ASSERT_TRUE(opened.port);
    pty.hang_up();
    uint8_t in[1] = {};
    serial::Micros start = (*opened.port)->now();
    // Twenty seconds, far longer than noticing the hang-up takes, so that ending before it shows
    // the hang-up and not the clock ended the read.
    serial::Micros deadline = start + 20'000'000;
    serial::ReadResult result = (*opened.port)->read(in, 1, deadline);
    EXPECT_EQ(result.status, ReadStatus::Failed);
    ASSERT_FALSE(result.whole);
    EXPECT_EQ(result.whole.reason(), "Input/output error");
    EXPECT_LT((*opened.port)->now(), deadline);
    const uint8_t byte = 0xC1;
    // Either step may be the one that reports the loss, so it is enough that one of them fails;
    // drain is called only if the write was accepted.
    EXPECT_FALSE((*opened.port)->write(&byte, 1) && (*opened.port)->drain());
}

// A terminal's settings in one line, so that two can be compared at once.
std::string described(const termios &settings) {
    std::string text = "iflag " + std::to_string(settings.c_iflag) + " oflag " + std::to_string(settings.c_oflag) +
                       " cflag " + std::to_string(settings.c_cflag) + " lflag " + std::to_string(settings.c_lflag) +
                       " speed " + std::to_string(cfgetispeed(&settings)) + "/" + std::to_string(cfgetospeed(&settings)) +
                       " cc";
    // The control characters include VMIN and VTIME, so a change to the read behaviour shows up
    // too. cc_t is a small integer type, and to_string prints it as a number.
    for (cc_t c : settings.c_cc) text += " " + std::to_string(c);
    return text;
}

// Another descriptor of the port's terminal, as the program the user runs
// on it would have: it sees the terminal's settings and its exclusive flag.
struct Onlooker {
    int fd;
    // Made before the port opens the terminal, since an exclusive terminal refuses further opens
    // by ordinary processes.
    explicit Onlooker(const std::string &path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Onlooker() {
        if (fd >= 0) close(fd);
    }
    termios settings() const {
        termios now{};
        tcgetattr(fd, &now);
        return now;
    }
    int exclusive() const {
        // Stays -1 when the request fails, which keeps a failure apart from the flag's own values
        // 0 and 1.
        int flag = -1;
        return ioctl(fd, TIOCGEXCL, &flag) == 0 ? flag : -1;
    }
};

// The terminal is given settings unlike those the port uses, a port is opened and destroyed on it,
// and a second descriptor compares the state before and after. That descriptor stays open
// throughout, so the terminal itself lives on when the port closes its own.
TEST(PosixPort, ReleasingItLeavesTheTerminalAsItWasFound) {
    Pty pty;
    Onlooker user(pty.path);
    ASSERT_GE(user.fd, 0);
    // An interactive terminal: line editing, echo, signals, output processing,
    // software and hardware flow control, at 19200 bit/s.
    termios cooked = user.settings();
    cooked.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    cooked.c_iflag |= ICRNL | IXON | IXOFF;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag |= CSTOPB | CRTSCTS | HUPCL;
    cooked.c_cc[VMIN] = 4;
    // 19200 differs both from the 9600 the port opens at and from the 115200 set later, so either
    // rate left behind would be noticed.
    cfsetispeed(&cooked, B19200);
    cfsetospeed(&cooked, B19200);
    ASSERT_EQ(tcsetattr(user.fd, TCSANOW, &cooked), 0);
    // Read back from the terminal rather than taken from cooked, because a terminal may accept a
    // request and keep only part of it.
    const std::string found = described(user.settings());
    ASSERT_EQ(user.exclusive(), 0);
    {
        // The port lives only in this block; leaving it runs the destructor, which has to put back
        // both the settings and the exclusive flag.
        serial::OpenResult opened = serial::open_port(pty.path);
        ASSERT_TRUE(opened.port) << opened.port.reason();
        ASSERT_TRUE((*opened.port)->set_rate(115200));
        // Without this check the comparison after the block would also pass for a port that
        // changed nothing.
        EXPECT_NE(described(user.settings()), found) << "the port did not set the terminal up";
        EXPECT_EQ(user.exclusive(), 1);
    }
    EXPECT_EQ(described(user.settings()), found);
    EXPECT_EQ(user.exclusive(), 0);
}

// A pseudo-terminal has no serial driver flags: asking for low latency fails
// there, and the port opens all the same.
TEST(PosixPort, OpensWhereTheLowLatencyFlagCannotBeSet) {
    Pty pty;
    Onlooker user(pty.path);
#ifdef __linux__
    serial_struct info{};
    // A precondition of the test: if the request worked here, the open below would not show what
    // happens when it fails.
    ASSERT_NE(ioctl(user.fd, TIOCGSERIAL, &info), 0) << "this terminal has the flag after all";
#endif
    serial::OpenResult opened = serial::open_port(pty.path);
    EXPECT_TRUE(opened.port) << opened.port.reason();
    EXPECT_EQ(opened.failure, OpenFailure::None);
}

// The two rows fail at different stages: the first path does not exist, while the second is a
// regular file that can be opened but does not accept terminal requests. The reasons are the
// system's own error texts.
TEST(PosixPort, DevicesThatCannotBeOpenedSayWhy) {
    std::string file = scratch_file("not a terminal");
    struct Case {
        std::string path;
        OpenFailure failure;
        std::string reason;
    } cases[] = {
        {"/tmp/serial-port-test-no-such-device", OpenFailure::Absent, "No such file or directory"},
        {file, OpenFailure::NotTerminal, "Inappropriate ioctl for device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        serial::OpenResult opened = serial::open_port(c.path);
        EXPECT_FALSE(opened.port);
        EXPECT_EQ(opened.failure, c.failure);
        EXPECT_EQ(opened.port.reason(), c.reason);
    }
    unlink(file.c_str());
}

TEST(PosixPort, ADeviceWithoutPermissionIsDenied) {
    // Root bypasses the permission bits, so the open below would succeed and prove nothing.
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which every permission lets in";
    Pty pty;
    // Mode 0 shuts out the owner as well, which the user running the test is.
    ASSERT_EQ(chmod(pty.path.c_str(), 0), 0);
    serial::OpenResult opened = serial::open_port(pty.path);
    EXPECT_FALSE(opened.port);
    EXPECT_EQ(opened.failure, OpenFailure::Denied);
    EXPECT_EQ(opened.port.reason(), "Permission denied");
}

// The diagnostics lines through a scratch file.
struct Diagnostics {
    std::string path = scratch_file("");
    // Declared after path on purpose: members are initialised in the order of declaration, and the
    // file is opened by that name.
    std::FILE *file = std::fopen(path.c_str(), "w");
    ~Diagnostics() {
        if (file != nullptr) std::fclose(file);
        unlink(path.c_str());
    }
    std::string text() {
        // The driver's lines may still sit in the stream's buffer, so they are pushed out before
        // the file is read through a second handle. The result is everything written so far, not
        // just what is new since the last call.
        std::fflush(file);
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST(SerialPorts, ComPortsMapToTheirVariableOrTheSystemsSerialPorts) {
    // A value inherited from the environment would otherwise hide the default. That default counts
    // from zero, so COM3 is ttyS2.
    unsetenv("ONEWIRE_COM3");
    EXPECT_EQ(serial::device_path(1), "/dev/ttyS0");
    EXPECT_EQ(serial::device_path(3), "/dev/ttyS2");
    setenv("ONEWIRE_COM3", "/dev/ttyUSB0", 1);
    EXPECT_EQ(serial::device_path(3), "/dev/ttyUSB0");
    unsetenv("ONEWIRE_COM3");
}

TEST(SerialPorts, OnlyTheSerialPortTypeReachesADevice) {
    int attempts = 0;
    // The opener is replaced by one that counts its calls and always fails, so the test needs no
    // device and can see whether the port layer got as far as opening one.
    core::DriverCore core(std::make_unique<serial::SerialPorts>([&attempts](const std::string &) {
        attempts++;
        return serial::OpenResult(OpenFailure::Absent, "No such file or directory");
    }));
    // Both a refused type and a failed open give 0, so only the count tells them apart: it stays 0
    // for these types and becomes 1 for the serial type below.
    for (int type : {0, 1, 2, 6}) EXPECT_EQ(core.start_session(1, static_cast<int16_t>(type)), 0);
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(core.start_session(1, PORT_TYPE_SERIAL), 0);
    EXPECT_EQ(attempts, 1);
}

TEST(SerialPorts, ADeviceThatCannotBeOpenedIsToldOncePerPortAndReason) {
    Diagnostics diagnostics;
    Pty pty;
    std::string file = scratch_file("");
    setenv("ONEWIRE_COM4", pty.path.c_str(), 1);
    setenv("ONEWIRE_COM5", file.c_str(), 1);
    setenv("ONEWIRE_COM6", "/tmp/serial-port-test-no-such-device", 1);
    setenv("ONEWIRE_COM7", "none", 1);
    setenv("ONEWIRE_COM8", "bogus://x", 1);
    serial::SerialPorts ports(serial::open_port, diagnostics.file);
    // Keeps COM4's terminal taken for the rest of the test, which makes every later open of it
    // fail as busy.
    std::unique_ptr<core::Line> holder = ports.open(4);
    ASSERT_NE(holder, nullptr);
    // Three rounds over five ports make fifteen failed opens, of which only four lines may come:
    // one each for COM4, COM5, COM6 and COM8.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ports.open(4), nullptr);
        EXPECT_EQ(ports.open(5), nullptr);
        EXPECT_EQ(ports.open(6), nullptr);
        EXPECT_EQ(ports.open(7), nullptr);
        EXPECT_EQ(ports.open(8), nullptr);
    }
    // A path the user named that is not there is a mistyped one, and so is a
    // kind of port that does not exist; "none" is a port without a device.
    EXPECT_EQ(diagnostics.text(), "serial driver: cannot open COM4 (" + pty.path +
                                      "): Device or resource busy\n"
                                      "serial driver: cannot open COM5 (" + file +
                                      "): Inappropriate ioctl for device\n"
                                      "serial driver: cannot open COM6 (/tmp/serial-port-test-no-such-device): No "
                                      "such file or directory\n"
                                      "serial driver: cannot open COM8 (bogus://x): unknown kind of port 'bogus://' "
                                      "(known: rfc2217:// or socket://, or a device's path)\n");
    for (const char *name : {"ONEWIRE_COM4", "ONEWIRE_COM5", "ONEWIRE_COM6", "ONEWIRE_COM7", "ONEWIRE_COM8"})
        unsetenv(name);
    unlink(file.c_str());
}

// 0: the driver chooses the rate for the link.
TEST(SerialPorts, OnlyTheFourRatesAreTakenAndAnyOtherValueIsNamedOnce) {
    Diagnostics diagnostics;
    // Passed to every call below and kept by the caller, so it is what carries the "already named"
    // state from one value to the next. After 38400 has been named, the other bad values give 0
    // without a line.
    bool told = false;
    // The bad rows aim at lenient number parsing: trailing text, a leading space, a sign, a
    // leading zero, and a number that would become 19200 if cut to 32 bits.
    const struct {
        const char *value;
        int rate;
    } cases[] = {
        {"57600", 57600}, {"9600", 9600},   {"38400", 0},  {"4294986496", 0},  // 2^32 + 19200
        {"19200x", 0},    {" 9600", 0},     {"+9600", 0},  {"0115200", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("ONEWIRE_BAUD", c.value, 1);
        EXPECT_EQ(serial::chosen_rate(diagnostics.file, told), c.rate);
    }
    unsetenv("ONEWIRE_BAUD");
    EXPECT_EQ(serial::chosen_rate(diagnostics.file, told), 0);
    EXPECT_EQ(diagnostics.text(),
              "serial driver: ONEWIRE_BAUD=38400 is not 9600, 19200, 57600 or 115200; the rate is chosen for the link\n");
}

TEST(SerialPorts, ATraceFileThatCannotBeOpenedIsNamedOnce) {
    Diagnostics diagnostics;
    Pty pty;
    setenv("ONEWIRE_COM4", pty.path.c_str(), 1);
    setenv("ONEWIRE_TRACE", "/tmp", 1);
    serial::SerialPorts ports(serial::open_port, diagnostics.file);
    // The returned line is dropped at the end of the statement, which frees the terminal for the
    // second turn. The trace path is a directory, so it cannot be opened for writing, yet both
    // opens must succeed.
    for (int i = 0; i < 2; i++) EXPECT_NE(ports.open(4), nullptr) << "the port works untraced";
    EXPECT_EQ(diagnostics.text(), "serial driver: cannot open the trace file /tmp: Is a directory\n");
    unsetenv("ONEWIRE_COM4");
    unsetenv("ONEWIRE_TRACE");
}

// A trace line without its leading "YYYY-MM-DD HH:MM:SS.uuuuuu " ("" when
// it has none).
std::string unstamped(const std::string &line) {
    // In this pattern a 'd' stands for any digit and every other character for itself. It is 27
    // characters long, so the text returned starts at index 27.
    const std::string form = "dddd-dd-dd dd:dd:dd.dddddd ";
    if (line.size() < form.size()) return "";
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold.
    for (size_t i = 0; i < form.size(); i++)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i]) return "";
    return line.substr(form.size());
}

// One write and two reads must add three lines. The file already holds a line, which has to stay
// first: the trace appends and does not truncate.
TEST(TracedPort, EveryExchangeIsALineWithTimePortDirectionAndBytes) {
    Pty pty;
    std::string trace = scratch_file("an earlier line\n");
    {
        serial::OpenResult opened = serial::open_port(pty.path);
        ASSERT_TRUE(opened.port);
        auto file = serial::TraceFile::open(trace);
        ASSERT_TRUE(file) << file.reason();
        // The traced port takes over the opened one, so opened.port no longer owns a port after
        // this. Both are gone at the end of the block, before the file is read.
        serial::TracedPort port(std::move(*opened.port), "COM3", *file);
        const uint8_t out[] = {0xC1, 0xE1};
        ASSERT_TRUE(port.write(out, 2));
        ASSERT_EQ(write(pty.master, "\xCD", 1), 1);
        uint8_t in[2] = {};
        // The first read finds the byte sent above and is traced with it; the second has nothing
        // to read and ends after 1 ms, traced with its reason in brackets instead of bytes.
        port.read(in, 1, port.now() + 5'000'000);
        port.read(in, 1, port.now() + 1'000);
    }
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "an earlier line");
    EXPECT_EQ(unstamped(lines[1]), "COM3 > C1 E1");
    EXPECT_EQ(unstamped(lines[2]), "COM3 < CD");
    EXPECT_EQ(unstamped(lines[3]), "COM3 < (Connection timed out)");
    unlink(trace.c_str());
}

// A scratch folder, removed with everything in it.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        char name[] = "/tmp/serial-trace-test-XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~ScratchFolder() {
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The lines come without their line ends, and a file that cannot be opened gives an empty list.
std::vector<std::string> lines_of_file(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TraceFile, OnlyARegularFileIsOpenedAndNothingWaitsForAReader) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string target = scratch.path + "/target";
    // The unnamed stream is destroyed at the end of this statement, so the text is in the file
    // before the link to it is tried.
    std::ofstream(target) << "kept\n";
    ASSERT_EQ(symlink(target.c_str(), (scratch.path + "/link").c_str()), 0);
    // Opening a FIFO for writing normally blocks until someone opens it for reading, and nobody
    // does here.
    ASSERT_EQ(mkfifo((scratch.path + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((scratch.path + "/folder").c_str(), 0755), 0);
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {scratch.path + "/link", "Is a symbolic link"},
        {scratch.path + "/fifo", "Not a regular file"},  // no reader
        {scratch.path + "/folder", "Is a directory"},
        {"/dev/null", "Not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The open runs on a thread of its own so that one that blocks can be noticed instead of
        // hanging the test. Capturing c by reference is fine, as the future does not outlive this
        // turn of the loop.
        auto opening = std::async(std::launch::async, [&c] { return serial::TraceFile::open(c.path); });
        if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Gives the open its reader, so that the test can end.
            close(open(c.path.c_str(), O_RDONLY | O_NONBLOCK));
            // FAIL returns from the test, and the destructor of a future from std::async waits for
            // its thread, so the reader has to come before this line.
            FAIL() << "the open waited";
        }
        auto result = opening.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.reason(), c.reason);
    }
    // The refusal alone would not show that the target was left untouched, so its content is
    // checked as well.
    EXPECT_EQ(lines_of_file(target), std::vector<std::string>{"kept"}) << "the link was followed";
}

TEST(TracedPort, PortsOpenedInTurnGoOnInTheSameTraceFile) {
    Pty pty;
    ScratchFolder scratch;
    const std::string path = scratch.path + "/trace.txt";
    // Opened once and shared by both ports in turn. The folder is new, so this call also creates
    // the file, whose mode is checked at the end.
    auto trace = serial::TraceFile::open(path);
    ASSERT_TRUE(trace) << trace.reason();
    const uint8_t bytes[] = {0xC1, 0xE1};
    for (uint8_t byte : bytes) {
        // Opening the same terminal again works only because the previous turn's traced port,
        // which owned the first opening, was destroyed when that turn ended.
        serial::OpenResult opened = serial::open_port(pty.path);
        ASSERT_TRUE(opened.port) << opened.port.reason();
        serial::TracedPort port(std::move(*opened.port), "COM3", *trace);
        ASSERT_TRUE(port.write(&byte, 1));
    }
    std::vector<std::string> lines = lines_of_file(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(unstamped(lines[0]), "COM3 > C1");
    EXPECT_EQ(unstamped(lines[1]), "COM3 > E1");
    // The word struct is required here, because stat is also the name of the function called
    // below.
    struct stat made {};
    ASSERT_EQ(stat(path.c_str(), &made), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // The expected mode follows the user's mask: 0644 stays 0644 under 022 and becomes 0600 under
    // 077.
    EXPECT_EQ(made.st_mode & 0777, 0644 & ~mask);
}

}  // namespace
