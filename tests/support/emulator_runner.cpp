#include "tests/support/emulator_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/build_path.h"
#include "tests/support/exec_command.h"

std::string emulator_path() { return build_path(ONEWIRE_EMULATOR); }
std::string serial_program_path() { return build_path(SERIAL_PROGRAM); }

EmulatorRun::EmulatorRun(const std::string &description, bool faketime) {
    char pattern[] = "/tmp/serial-e2e-XXXXXX";
    const char *made = mkdtemp(pattern);
    dir_ = made != nullptr ? made : "/tmp";
    std::ofstream(dir_ + "/network.toml") << description;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);  // stopped as a group, with anything it starts
        dup2(out[1], 1);
        int err = open((dir_ + "/emulator-stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> command = {emulator_path(), "--links", dir_, "--stats", dir_ + "/figures.txt"};
        if (!description.empty()) command.push_back(dir_ + "/network.toml");
        if (faketime) speed_up_time();
        exec_command(command);
    }
    setpgid(pid_, pid_);
    close(out[1]);
    // Ready once it says so; it is given a generous time to start.
    std::string said;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (said.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{out[0], POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char buffer[512];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    ready_ = said.find("ready\n") != std::string::npos;
    // "COMn /dev/pts/N" for every adapter.
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("COM", 0) == 0) ports_.insert(std::atoi(line.c_str() + 3));
    // Later lines (terminals made anew, unplugs) go to a pipe nobody reads,
    // which is fine for the few a test makes; closing it would end the emulator.
    int flags = fcntl(out[0], F_GETFL);
    fcntl(out[0], F_SETFL, flags | O_NONBLOCK);
}

EmulatorRun::~EmulatorRun() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string EmulatorRun::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::ifstream in(dir_ + "/figures.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string EmulatorRun::link(int port) const { return dir_ + "/COM" + std::to_string(port); }

std::map<std::string, std::string> EmulatorRun::environment() const {
    std::map<std::string, std::string> variables;
    for (int port = 1; port <= 20; port++)
        variables["ONEWIRE_COM" + std::to_string(port)] = ports_.count(port) > 0 ? link(port) : "none";
    variables["WIRESIM_CONFIG"] = "";
    return variables;
}

long long figure(const std::string &line, const std::string &name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return -1;
    return std::atoll(line.c_str() + at + name.size() + 2);
}

std::string figures_line_of(const std::string &figures, const std::string &prefix) {
    size_t at = figures.rfind(prefix);
    if (at == std::string::npos) return "";
    size_t end = figures.find('\n', at);
    return figures.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
