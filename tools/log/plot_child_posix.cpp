/*
 * Runs gnuplot as a child process fed through a pipe, its standard output going to a temporary
 * file beside the picture. start records the pid and the deadline; check polls without blocking
 * and hands the wait status to ended, which clears the pid and renames or removes the file. finish
 * repeats check until a result comes. The pid doubles as the running flag, so it has to be cleared
 * once the child is reaped.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tools/log/plot_child.h"

namespace sensorlog {
namespace {

// A pipe may take fewer bytes than offered, so the rest is offered again from done; an interrupted
// write is repeated.
bool write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

PlotChild::~PlotChild() {
    if (pid_ > 0) {
        // A killed child stays a zombie until it is waited for, hence the waitpid after the kill.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0) close(output_fd_);
}

std::string PlotChild::start(const std::string &gnuplot_path, const std::string &script, const std::string &png_path) {
    if (running()) return "gnuplot is still drawing the picture before";
    png_path_ = png_path;
    std::string beside = png_path + ".tmp";
    output_fd_ = open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output_fd_ < 0) return "cannot write " + beside + ": " + std::strerror(errno);
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return std::string("cannot make a pipe to gnuplot: ") + std::strerror(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes stay open across exec while the close-on-exec originals go. A write
    // end left open in the child would keep it from ever seeing the end of its input.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_fd_, STDOUT_FILENO);
    std::string program = gnuplot_path;
    char *argv[] = {program.data(), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, gnuplot_path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (spawned != 0) {
        close(input[1]);
        close(output_fd_);
        output_fd_ = -1;
        unlink(beside.c_str());
        return "cannot start " + gnuplot_path + ": " + std::strerror(spawned);
    }
    pid_ = child;
    deadline_ = Clock::now() + PLOT_TIME_LIMIT;
    // The script holds no data (that is in files): it fits in the pipe at
    // once, and a gnuplot that stopped reading gives an error, not SIGPIPE
    // (the follower ignores that signal).
    write_all(input[1], script);
    // Closing the write end tells gnuplot that its script is complete.
    close(input[1]);
    return "";
}

// The picture gets its final name only after exit code 0, so a failed drawing leaves an earlier
// picture at png_path as it was.
std::string PlotChild::ended(int status) {
    pid_ = -1;
    close(output_fd_);
    output_fd_ = -1;
    std::string beside = png_path_ + ".tmp";
    std::string failure;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        failure = "gnuplot took longer than " + std::to_string(PLOT_TIME_LIMIT.count()) + " s and was stopped";
    else if (WIFSIGNALED(status))
        failure = "gnuplot was ended by signal " + std::to_string(WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure = "gnuplot exited with code " + std::to_string(WEXITSTATUS(status));
    else if (rename(beside.c_str(), png_path_.c_str()) != 0)
        failure = "cannot rename " + beside + ": " + std::strerror(errno);
    if (!failure.empty()) unlink(beside.c_str());
    return failure;
}

std::optional<std::string> PlotChild::check() {
    if (!running()) return std::nullopt;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) return ended(status);
    if (done < 0 && errno != EINTR) return ended(1 << 8);  // as if it had exited with 1
    if (Clock::now() >= deadline_) {
        // A child that ended by itself just before the kill still gives its own exit status here,
        // and its picture counts.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return ended(status);
    }
    return std::nullopt;
}

std::string PlotChild::finish() {
    while (running()) {
        if (auto result = check()) return *result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

}  // namespace sensorlog
