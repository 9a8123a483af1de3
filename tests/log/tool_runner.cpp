/*
 * Starts the built tool, or any command given, as a child process and hands back its exit code and
 * both outputs. run_tool puts the arguments, PATH and input into a command; run_to_end sends the
 * output to two files in a fresh folder and reads them once the child has ended.
 */
#include "tests/log/tool_runner.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/build_path.h"
#include "tests/support/child_process.h"

namespace logtest {

std::string scratch_dir() {
    // mkdtemp writes the name it picks over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/sensortest-log-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

ToolRun run_tool(const std::vector<std::string> &args, const std::string *path, const std::string &input) {
    Command command;
    command.words = {build_path(SENSORTEST_LOG)};
    command.words.insert(command.words.end(), args.begin(), args.end());
    if (path) command.environment["PATH"] = *path;
    if (!input.empty()) command.input = input;
    return run_to_end(command);
}

ToolRun run_to_end(Command command) {
    std::string dir = scratch_dir();
    command.out = Sink::file(dir + "/stdout");
    command.err = Sink::file(dir + "/stderr");
    ChildProcess tool;
    ToolRun run;
    // When the command does not start, the exit code stays at -1.
    if (tool.start(command)) run.exit_code = tool.wait();
    run.out = read_file(dir + "/stdout");
    run.err = read_file(dir + "/stderr");
    return run;
}

bool wait_until(const std::function<bool()> &done, std::chrono::seconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is asked before the clock, so even a deadline of zero asks it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace logtest
