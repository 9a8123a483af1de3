// Runs the real sensortest executable (against the simulated network unless
// told otherwise; a Windows one through a launcher) and collects what it
// prints.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/text.h"

struct ProgramRun {
    std::string out;
    std::string err;
    int exit_code = -1;  // -1 when it did not exit by itself
    bool timed_out = false;
};

struct ProgramOptions {
    std::string config;             // network description; empty: the built-in default
    std::string input;              // written to standard input, which is then closed
    bool faketime = false;          // run under libfaketime, 100000 times faster (the serial driver's runs: the
                                    // simulated network's have virtual time, a key of their description)
    int timeout_s = 120;            // killed after this long
    std::string executable;         // default: the built program
    std::string stdout_file;        // when set, standard output goes to this file instead
    std::string kill_when;          // with stdout_file: stopped with SIGINT (as by Ctrl-C) once the file holds this text
    int kill_when_times = 1;        // ... this many times
    std::vector<std::string> launcher;  // a command that runs the program, e.g. {"wine"}
    std::map<std::string, std::string> environment;  // set for the program (an empty value unsets)
};

ProgramRun run_program(const ProgramOptions &options);

// The built program and its driver library.
std::string program_path();
std::string driver_library_path();
