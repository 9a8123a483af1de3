/*
 * Starts the tool as a child process with both outputs piped, and lets a test wait against a
 * deadline for text to turn up in them. The constructor launches the child, has() gathers output
 * until the text is there, and stop() signals, drains and reaps. The helpers below work on paths
 * and strings alone.
 */
#include "tests/log/follow_runner.h"

#include <fstream>
#include <thread>

#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"

namespace logtest {

Following::Following(const std::vector<std::string> &args, const std::string *path) {
    Command command;
    command.words = {build_path(SENSORTEST_LOG)};
    command.words.insert(command.words.end(), args.begin(), args.end());
    if (path) command.environment["PATH"] = *path;
    command.out = Sink::pipe();
    command.err = Sink::pipe();
    tool_.start(command);
}

// A failed ASSERT leaves a test before stop(); SIGKILL cannot be caught, so a hanging tool goes
// too.
Following::~Following() { tool_.stop(SIGKILL); }

bool Following::has(const std::string &part, bool in_err, std::chrono::seconds within) {
    auto seen = [&] { return (in_err ? tool_.err() : tool_.out()).find(part) != std::string::npos; };
    tool_.read_until(ChildProcess::Clock::now() + within, seen, std::chrono::milliseconds(20));
    // Asked again because reading may also have ended at the deadline.
    return seen();
}

bool Following::out_has(const std::string &part, std::chrono::seconds within) { return has(part, false, within); }

bool Following::err_has(const std::string &part, std::chrono::seconds within) { return has(part, true, within); }

int Following::stop(int signal_number) {
    tool_.signal(signal_number);
    // Drained before wait(): a child blocked on a full pipe would never exit.
    tool_.read_until(ChildProcess::Clock::now() + std::chrono::seconds(120));
    return tool_.wait();
}

void append_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Matches do not overlap; part must not be empty, or the search would not advance.
int count_of(const std::string &text, const std::string &part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

std::string text_once_holding(const std::string &path, const std::string &part) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = read_file(path);
        if (text.find(part) != std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

bool file_holds(const std::string &path, const std::string &part) { return !text_once_holding(path, part).empty(); }

}  // namespace logtest
