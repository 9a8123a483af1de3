// A program a test starts (the program under test, the adapter emulator, a
// server, Wine): in a process group of its own, so that a stop reaches
// whatever it starts in turn (Wine forks), with its variables, its standard
// input, and its output in pipes the test reads up to a deadline or in
// files. The object stops the whole group when it goes, unless the program
// was waited for.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Where one of a child's output streams goes.
struct Sink {
    enum class To { nowhere, pipe, file, output, inherited };
    To to = To::nowhere;
    std::string path;  // of a file, made anew

    static Sink nowhere() { return {To::nowhere, ""}; }
    static Sink pipe() { return {To::pipe, ""}; }
    static Sink file(const std::string &path) { return {To::file, path}; }
    // For standard error: wherever standard output goes.
    static Sink output() { return {To::output, ""}; }
    static Sink inherited() { return {To::inherited, ""}; }
};

struct Command {
    std::vector<std::string> words;  // the program (looked up on PATH) and its arguments
    // Changes to the test's own variables: a value sets, none unsets.
    std::map<std::string, std::optional<std::string>> environment;
    bool faketime = false;              // its clocks run 100000 times faster
    std::optional<std::string> input;   // written to its standard input, then closed; none: /dev/null
    Sink out = Sink::nowhere();
    Sink err = Sink::nowhere();
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    // Why read_until returned.
    enum class Reading { ended, until, deadline };

    ChildProcess() = default;
    ~ChildProcess() {
        stop();
        close_pipes();
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts command, after stopping the one started before: false when it
    // cannot be started at all (a program that is not found ends with 127).
    bool start(const Command &command);
    bool running() const { return pid_ > 0; }

    // Reads the piped outputs until until() holds (asked at least every
    // `every` while it is given), until both pipes have ended, or until the
    // deadline.
    Reading read_until(Clock::time_point deadline, const std::function<bool()> &until = {},
                       std::chrono::milliseconds every = std::chrono::milliseconds(100));
    // What it has written to its pipes so far.
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }
    // Leaves the pipes: what it writes there from now on is not wanted.
    void close_pipes();

    // Sends a signal to its whole group.
    void signal(int number);
    // Waits for it to end: its exit code, or -1 when it did not exit by itself.
    int wait();
    // Sends a signal to its whole group and waits; -1 when none runs.
    int stop(int number = SIGTERM);

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};
