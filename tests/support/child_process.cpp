#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char **environ;

namespace {

// The test's variables with the command's changes, as "NAME=value" words.
std::vector<std::string> environment_of(const Command &command) {
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; entry++) {
        std::string word(*entry);
        size_t equals = word.find('=');
        if (equals != std::string::npos) variables[word.substr(0, equals)] = word.substr(equals + 1);
    }
    for (const auto &[name, value] : command.environment) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    // The time-faking library is preloaded directly rather than through its
    // wrapper program, which forks (so that a stop would reach the wrapper
    // only) and leaves named semaphores behind when it is killed, on which a
    // later wrapper with the same process id then fails. (Only where the
    // build found the library: the benchmarks start their programs in real
    // time.)
#ifdef FAKETIME_LIBRARY
    if (command.faketime) {
        variables["LD_PRELOAD"] = FAKETIME_LIBRARY;
        variables["FAKETIME"] = "+0 x100000";
    }
#endif
    std::vector<std::string> words;
    for (const auto &[name, value] : variables) words.push_back(name + "=" + value);
    return words;
}

std::vector<char *> pointers_to(std::vector<std::string> &words) {
    std::vector<char *> pointers;
    for (std::string &word : words) pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: points descriptor at the sink (the pipe's writing end when
// it is a pipe).
void direct(int descriptor, const Sink &sink, int pipe_end) {
    int target = -1;
    switch (sink.to) {
        case Sink::To::nowhere: target = open("/dev/null", O_WRONLY); break;
        case Sink::To::pipe: target = pipe_end; break;
        case Sink::To::file: target = open(sink.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
        case Sink::To::output: target = STDOUT_FILENO; break;
        case Sink::To::inherited: return;
    }
    if (target >= 0) dup2(target, descriptor);
}

// A pipe whose ends no other program inherits; false when none can be made.
bool make_pipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

void close_end(int &descriptor) {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
}

// Appends what a ready pipe holds to text; the pipe is closed once it ends.
void read_from(int &descriptor, short events, std::string &text) {
    if (descriptor < 0 || (events & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buffer[65536];
    ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got > 0)
        text.append(buffer, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
        close_end(descriptor);
}

// Writes a child's standard input. A child that exits without reading it
// all (a refused command line) closes the pipe: the write then fails with
// EPIPE, and the SIGPIPE it raises is blocked and taken here rather than
// ending the test.
void write_input(int fd, const std::string &input) {
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    for (size_t written = 0; written < input.size();) {
        ssize_t n = write(fd, input.data() + written, input.size() - written);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) written += static_cast<size_t>(n);
    }
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

bool ChildProcess::start(const Command &command) {
    stop();
    close_pipes();
    out_.clear();
    err_.clear();
    if (command.words.empty()) return false;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if ((command.input && !make_pipe(in)) || (command.out.to == Sink::To::pipe && !make_pipe(out)) ||
        (command.err.to == Sink::To::pipe && !make_pipe(err))) {
        for (int *end : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_end(*end);
        return false;
    }
    // Everything the child needs is made before the fork, which copies only
    // this thread.
    std::vector<std::string> words = command.words;
    std::vector<std::string> variables = environment_of(command);
    std::vector<char *> argv = pointers_to(words);
    std::vector<char *> envp = pointers_to(variables);

    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        int input = command.input ? in[0] : open("/dev/null", O_RDONLY);
        if (input >= 0) dup2(input, STDIN_FILENO);
        direct(STDOUT_FILENO, command.out, out[1]);
        direct(STDERR_FILENO, command.err, err[1]);
        // No other descriptor of the test: a terminal's master side would
        // keep the terminal from ever hanging up, and a pipe of another
        // program's output would not end while this one runs.
        closefrom(3);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Also here, so that the group exists before any stop.
    if (pid_ > 0) setpgid(pid_, pid_);
    close_end(in[0]);
    close_end(out[1]);
    close_end(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (pid_ < 0) {
        close_end(in[1]);
        close_pipes();
        return false;
    }
    if (command.input) {
        write_input(in[1], *command.input);
        close_end(in[1]);
    }
    return true;
}

ChildProcess::Reading ChildProcess::read_until(Clock::time_point deadline, const std::function<bool()> &until,
                                               std::chrono::milliseconds every) {
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Reading::deadline;
        if (until && until()) return Reading::until;
        pollfd pipes[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};  // a closed one is -1, which poll passes over
        auto wait = until ? std::min(left, every) : left;
        if (poll(pipes, 2, static_cast<int>(wait.count())) <= 0) continue;
        read_from(out_fd_, pipes[0].revents, out_);
        read_from(err_fd_, pipes[1].revents, err_);
    }
    return Reading::ended;
}

void ChildProcess::close_pipes() {
    close_end(out_fd_);
    close_end(err_fd_);
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) kill(-pid_, number);
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    close_pipes();
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::stop(int number) {
    if (pid_ <= 0) return -1;
    signal(number);
    return wait();
}
