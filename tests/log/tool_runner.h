// Runs the built sensortest-log as a user does and collects what it prints.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace logtest {

struct ToolRun {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs sensortest-log with args; path, when given, replaces PATH; standard
// input is the text input (empty: /dev/null).
ToolRun run_tool(const std::vector<std::string> &args, const std::string *path = nullptr,
                 const std::string &input = "");

// Runs command (its words, variables and input already set) to its end,
// with its output gathered through files.
ToolRun run_to_end(Command command);

// A fresh folder for one test's files.
std::string scratch_dir();
void write_file(const std::string &path, const std::string &text);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// Asks done every few milliseconds until it holds (true) or the deadline
// (generous, for a busy machine) has passed (false).
bool wait_until(const std::function<bool()> &done, std::chrono::seconds deadline = std::chrono::seconds(120));

}  // namespace logtest
