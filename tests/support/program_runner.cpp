/*
 * Turns one set of options into a child process, and that process's output and end into a
 * ProgramRun. The program is read until its output ends, the deadline passes or a wanted text has
 * appeared in the stdout file. The last two cases send it a signal, and in all three the pipes are
 * closed before the wait.
 */
#include "tests/support/program_runner.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include "tests/support/build_path.h"
#include "tests/support/child_process.h"

std::string program_path() { return build_path(SENSORTEST_PROGRAM); }

std::string driver_library_path() { return build_path(SENSORTEST_DRIVER); }

ProgramRun run_program(const ProgramOptions &options) {
    Command command;
    command.words = options.launcher;
    command.words.push_back(options.executable.empty() ? program_path() : options.executable);
    command.environment["WIRESIM_CONFIG"] = std::nullopt;
    if (!options.config.empty()) {
        std::string config_path = scratch_dir() + "/network.toml";
        std::ofstream(config_path) << options.config;
        command.environment["WIRESIM_CONFIG"] = config_path;
    }
    // Applied after the config file is set, so a WIRESIM_CONFIG entry here wins over it.
    for (const auto &[name, value] : options.environment)
        command.environment[name] = value.empty() ? std::nullopt : std::optional<std::string>(value);
    command.faketime = options.faketime;
    command.input = options.input;
    command.out = options.stdout_file.empty() ? Sink::pipe() : Sink::file(options.stdout_file);
    command.err = Sink::pipe();

    ChildProcess program;
    if (!program.start(command)) return {};
    std::function<bool()> stop_text_seen;
    if (!options.kill_when.empty())
        stop_text_seen = [&options] {
            return occurrences(file_text(options.stdout_file), options.kill_when) >= options.kill_when_times;
        };
    auto deadline = ChildProcess::Clock::now() + std::chrono::seconds(options.timeout_s);
    ChildProcess::Reading reading = program.read_until(deadline, stop_text_seen, std::chrono::milliseconds(10));
    ProgramRun run;
    if (reading == ChildProcess::Reading::deadline) {
        run.timed_out = true;
        program.signal(SIGKILL);
    } else if (reading == ChildProcess::Reading::until) {
        program.signal(SIGINT);  // as by Ctrl-C
    }
    run.out = program.out();
    run.err = program.err();
    // Closed before wait(): a program still writing to a full pipe that nobody reads would block,
    // and the wait with it.
    program.close_pipes();
    int exit_code = program.wait();
    // After a timeout exit_code keeps its -1, since the end was the SIGKILL's doing.
    if (!run.timed_out) run.exit_code = exit_code;
    return run;
}
