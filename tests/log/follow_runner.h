// Runs the built sensortest-log --follow as a user does, in real time, and
// watches what it prints while it runs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace logtest {

class Following {
public:
    // Starts sensortest-log with args; path, when given, replaces PATH; input, when given, is its standard input.
    explicit Following(const std::vector<std::string> &args, const std::string *path = nullptr);
    ~Following();
    Following(const Following &) = delete;
    Following &operator=(const Following &) = delete;

    // Waits (up to a generous deadline) until standard output or standard
    // error holds part; false when it never came.
    bool out_has(const std::string &part, std::chrono::seconds within = std::chrono::seconds(30));
    bool err_has(const std::string &part, std::chrono::seconds within = std::chrono::seconds(30));
    // Stops it as SIGINT or SIGTERM would, reads what it still prints: its exit code.
    int stop(int signal_number = SIGTERM);

    const std::string &out() const { return tool_.out(); }
    const std::string &err() const { return tool_.err(); }

private:
    bool has(const std::string &part, bool in_err, std::chrono::seconds within);
    ChildProcess tool_;
};

// Waits (up to 30 s) until the file at path holds part: the follower
// rewrites its page and its files about once a second.
bool file_holds(const std::string &path, const std::string &part);
// The same wait: the file's text as it was when it held part, empty when it
// never did. A page that goes on changing is looked at in that state.
std::string text_once_holding(const std::string &path, const std::string &part);
// Appends text to the file at path (made when it is not there).
void append_file(const std::string &path, const std::string &text);
// How many times part is in text.
int count_of(const std::string &text, const std::string &part);

}  // namespace logtest
