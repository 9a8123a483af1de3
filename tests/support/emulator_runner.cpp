/*
 * Runs the emulator in a scratch folder, learns from its standard output which ports have an
 * adapter, and describes them as variables for the program under test. The constructor does the
 * whole start and leaves ready_ false when it fails, so ready() is to be asked first. stop() ends
 * the emulator and returns its figures, which figures_line_of and figure then take apart.
 */
#include "tests/support/emulator_runner.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/build_path.h"
#include "tests/support/text.h"

std::string emulator_path() { return build_path(ONEWIRE_EMULATOR); }
std::string serial_program_path() { return build_path(SERIAL_PROGRAM); }

EmulatorRun::EmulatorRun(const std::string &description, bool faketime) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/serial-e2e-XXXXXX";
    const char *made = mkdtemp(pattern);
    dir_ = made != nullptr ? made : "/tmp";
    // The unnamed stream is closed at the end of this statement, so the description is complete
    // before the emulator starts.
    std::ofstream(dir_ + "/network.toml") << description;
    Command command;
    command.words = {emulator_path(), "--links", dir_, "--stats", dir_ + "/figures.txt"};
    if (!description.empty()) command.words.push_back(dir_ + "/network.toml");
    command.faketime = faketime;
    command.out = Sink::pipe();
    command.err = Sink::file(dir_ + "/emulator-stderr.txt");
    if (!emulator_.start(command)) return;
    // Ready once it says so; it is given a generous time to start.
    auto said_ready = [this] { return emulator_.out().find("ready\n") != std::string::npos; };
    emulator_.read_until(ChildProcess::Clock::now() + std::chrono::seconds(20), said_ready);
    // Asked again because the reading also returns at the deadline or when the output ends.
    ready_ = said_ready();
    // "COMn /dev/pts/N" for every adapter.
    std::istringstream lines(emulator_.out());
    // For "COM3 /dev/pts/5" the number is read from the fourth character and stops at the space,
    // giving 3.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("COM", 0) == 0) ports_.insert(std::atoi(line.c_str() + 3));
    // Later lines (terminals made anew, unplugs) stay in the pipe unread,
    // which is fine for the few a test makes; closing it would end the
    // emulator.
}

EmulatorRun::~EmulatorRun() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string EmulatorRun::stop() {
    // This waits for the process to end before the file is read. A second call finds no process
    // and reads the file again.
    emulator_.stop();
    return file_text(dir_ + "/figures.txt");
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
    // The leading space keeps "reads" from matching inside "threads="; the 2 added below steps
    // over that space and the equals sign.
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return -1;
    return std::atoll(line.c_str() + at + name.size() + 2);
}

std::string figures_line_of(const std::string &figures, const std::string &prefix) {
    // Searching from the end gives the last match when several lines fit.
    size_t at = figures.rfind(prefix);
    if (at == std::string::npos) return "";
    size_t end = figures.find('\n', at);
    return figures.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
