// Starting a command in a child process of a test.
#pragma once

#include <unistd.h>

#include <cstdlib>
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

// In a child, before exec_command: the command will see its clocks run
// 100000 times faster. The time-faking library is preloaded directly rather
// than through its wrapper program, which forks (so that a stop would reach
// the wrapper only) and leaves named semaphores behind when it is killed,
// on which a later wrapper with the same process id then fails.
// (Only where the build found the library: the benchmarks start their
// programs in real time.)
#ifdef FAKETIME_LIBRARY
inline void speed_up_time() {
    setenv("LD_PRELOAD", FAKETIME_LIBRARY, 1);
    setenv("FAKETIME", "+0 x100000", 1);
}
#endif
