#include "tests/support/wine_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/build_path.h"
#include "tests/support/exec_command.h"

namespace wine_serial {

namespace fs = std::filesystem;

namespace {

const std::string PREFIX = build_path(SERIAL_WINEPREFIX);

// The variables every Wine command of these tests runs with.
const std::map<std::string, std::string> WINE_ENVIRONMENT = {
    {"WINEPREFIX", PREFIX}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mountmgr.sys=d"}};

// Runs a Wine command with the prefix's variables and no descriptor of this
// process but /dev/null, and waits for it: its exit code, or -1. A
// terminal's master side it inherited would keep the terminal from ever
// hanging up, and an output pipe it or its services held would keep a test
// waiting for the end of that output.
int run_quietly(std::vector<std::string> command) {
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; fd++) dup2(null, fd);
        closefrom(3);
        for (const auto &[name, value] : WINE_ENVIRONMENT) setenv(name.c_str(), value.c_str(), 1);
        exec_command(command);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The server stays this long after its last program: longer than a test
// spends between two Windows runs.
constexpr int SERVER_PERSISTS_S = 60;

// Starts the prefix's server and its system services quietly, unless they
// run already: they would write to the output of the first Windows program
// otherwise, the server pages of its state whenever a terminal it holds
// hangs up.
void start_quiet_server() {
    int started = run_quietly({"wineserver", "-p" + std::to_string(SERVER_PERSISTS_S)});
    if (started == 0) run_quietly({"wine", "cmd", "/c", "exit"});
}

}  // namespace

const std::map<std::string, std::string> &environment() { return WINE_ENVIRONMENT; }

bool prepare() {
    int lock = open((PREFIX + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) return false;
    // Wine makes the prefix; its server is stopped then, so that a quiet one
    // takes its place.
    if (!fs::exists(PREFIX + "/system.reg") && run_quietly({"wineboot", "-i"}) == 0) run_quietly({"wineserver", "-k"});
    bool made = fs::exists(PREFIX + "/system.reg");
    if (made) start_quiet_server();
    close(lock);
    return made;
}

void link_ports(const std::map<int, std::string> &ports) {
    std::string devices = PREFIX + "/dosdevices";
    std::error_code ignored;
    for (const fs::directory_entry &entry : fs::directory_iterator(devices, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("com", 0) == 0) fs::remove(entry.path(), ignored);
    }
    for (const auto &[port, path] : ports)
        fs::create_symlink(path, devices + "/com" + std::to_string(port), ignored);
}

ProgramRun run(ProgramOptions options, const std::string &executable) {
    prepare();
    options.executable = executable;
    options.launcher = {"wine"};
    for (const auto &[name, value] : WINE_ENVIRONMENT) options.environment[name] = value;
    // The ports are the prefix's own: no ONEWIRE_COMn of the caller's names
    // a Unix path for the program (a test may still give one).
    for (int port = 1; port <= 20; port++) options.environment.emplace("ONEWIRE_COM" + std::to_string(port), "");
    return run_program(options);
}

std::string windows_bin() { return build_path(SENSORTEST_WINDOWS_BIN); }

PortScript::PortScript(const std::vector<std::string> &steps) {
    prepare();
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        for (const auto &[name, value] : WINE_ENVIRONMENT) setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> command = {"wine", windows_bin() + "/port_script.exe"};
        command.insert(command.end(), steps.begin(), steps.end());
        exec_command(command);
    }
    close(out[1]);
    out_ = out[0];
}

PortScript::~PortScript() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

bool PortScript::wait_for(const std::string &line) {
    do {
        for (const std::string &seen : lines())
            if (seen == line) return true;
    } while (more());
    return false;
}

std::vector<std::string> PortScript::finish() {
    while (more()) {
    }
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return lines();
}

std::vector<std::string> PortScript::lines() const { return lines_of(normalised(said_)); }

// Reads what the script says next: false once it has ended (or has taken
// far too long).
bool PortScript::more() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{out_, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char buffer[512];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) break;
        said_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    return false;
}

}  // namespace wine_serial
