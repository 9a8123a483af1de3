#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "tools/log/files/output_posix.h"
#include "tools/log/picture/child.h"
#include "tools/log/files/write_all_posix.h"

namespace sensorlog::picture {
namespace {

// What gnuplot's wait status says of its run.
outcome::Done drawn_as(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return outcome::failure("gnuplot took longer than " + std::to_string(PLOT_TIME_LIMIT.count()) +
                                " s and was stopped");
    if (WIFSIGNALED(status)) return outcome::failure("gnuplot was ended by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return outcome::failure("gnuplot exited with code " + std::to_string(WEXITSTATUS(status)));
    return {};
}

}  // namespace

struct PlotChild::System {
    pid_t pid = -1;
};

PlotChild::PlotChild() : system_(std::make_unique<System>()) {}

PlotChild::~PlotChild() {
    if (running()) {
        kill(system_->pid, SIGKILL);
        waitpid(system_->pid, nullptr, 0);
    }
}

bool PlotChild::running() const { return system_->pid > 0; }

outcome::Done PlotChild::start(const std::string &gnuplot_path, const std::string &script,
                               const files::OutputFolder &folder, const std::string &png_name) {
    if (running()) return outcome::failure("gnuplot is still drawing the picture before");
    outcome::Done made = picture_.create(folder, png_name);
    if (!made) return outcome::failure("cannot write " + made.reason());
    int output_fd = picture_.system().fd;
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        outcome::Failure failure = outcome::failure(std::string("cannot make a pipe to gnuplot: ") + std::strerror(errno));
        picture_.discard();
        return failure;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    std::string program = gnuplot_path;
    char *argv[] = {program.data(), nullptr};
    // gnuplot in a process group of its own: a signal to the tool's group
    // (Ctrl-C, a closed terminal's SIGHUP, a stop of the service's group)
    // stops the tool, which then draws its last picture, and not gnuplot.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    int spawned = posix_spawn(&child, gnuplot_path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (spawned != 0) {
        close(input[1]);
        picture_.discard();
        return outcome::failure("cannot start " + gnuplot_path + ": " + std::strerror(spawned));
    }
    system_->pid = child;
    deadline_ = Clock::now() + PLOT_TIME_LIMIT;
    // The script holds no data (that is in files): it fits in the pipe at
    // once, and a gnuplot that stopped reading gives an error, not SIGPIPE
    // (the follower ignores that signal).
    files::write_all(input[1], script);
    close(input[1]);
    return {};
}

outcome::Done PlotChild::ended(const outcome::Done &drawn) {
    system_->pid = -1;
    if (drawn) return picture_.commit({-1, PNG_ENDING});
    picture_.discard();
    return drawn;
}

std::optional<outcome::Done> PlotChild::check() {
    if (!running()) return std::nullopt;
    int status = 0;
    pid_t pid = system_->pid;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return ended(drawn_as(status));
    if (done < 0 && errno != EINTR) return ended(drawn_as(1 << 8));  // as if it had exited with 1
    if (Clock::now() >= deadline_) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return ended(drawn_as(status));
    }
    return std::nullopt;
}

outcome::Done PlotChild::finish() {
    while (running()) {
        if (auto result = check()) return *result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

}  // namespace sensorlog::picture
