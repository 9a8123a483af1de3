#include "tests/support/wine_serial.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tests/support/build_path.h"
#include "tests/support/child_process.h"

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
int run_quietly(const std::vector<std::string> &words) {
    Command command;
    command.words = words;
    for (const auto &[name, value] : WINE_ENVIRONMENT) command.environment[name] = value;
    ChildProcess wine;
    return wine.start(command) ? wine.wait() : -1;
}

// Far longer than a port script takes.
constexpr std::chrono::seconds SCRIPT_TIME(120);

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
    Command command;
    command.words = {"wine", windows_bin() + "/port_script.exe"};
    command.words.insert(command.words.end(), steps.begin(), steps.end());
    for (const auto &[name, value] : WINE_ENVIRONMENT) command.environment[name] = value;
    command.out = Sink::pipe();
    command.err = Sink::inherited();
    script_.start(command);
}

PortScript::~PortScript() { script_.stop(SIGKILL); }

bool PortScript::wait_for(const std::string &line) {
    auto seen = [&] {
        std::vector<std::string> said = lines();
        return std::find(said.begin(), said.end(), line) != said.end();
    };
    return script_.read_until(ChildProcess::Clock::now() + SCRIPT_TIME, seen) == ChildProcess::Reading::until || seen();
}

std::vector<std::string> PortScript::finish() {
    script_.read_until(ChildProcess::Clock::now() + SCRIPT_TIME);
    script_.wait();
    return lines();
}

std::vector<std::string> PortScript::lines() const { return lines_of(normalised(script_.out())); }

}  // namespace wine_serial
