// Starting a command in a child process of a test.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

// In a child: replaces the process with command, its first word looked up on
// PATH; ends the child with code 127 when that cannot be done.
[[noreturn]] inline void exec_command(std::vector<std::string> command) {
    std::vector<char *> argv;
    for (std::string &word : command) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}
