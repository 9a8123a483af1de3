/*
 * Draws one picture and waits until gnuplot has ended, and does the POSIX side of the PATH search.
 * run_gnuplot opens the picture file, then run_with_output spawns gnuplot between a pipe and that
 * file, writes the script, closes the pipe and collects the exit status. The order matters:
 * gnuplot sees the end of its commands only once the write end is closed, so the wait comes after
 * that. The small classes tie the descriptors, the SIGPIPE setting and the unfinished file to
 * scopes, so that early returns undo them too.
 */
#include "tools/log/picture/gnuplot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tools/log/files/write_all_posix.h"

namespace sensorlog::picture {
namespace {

bool is_executable_file(const std::string &path) {
    struct stat info {};
    // The regular file test is needed because a folder can pass the X_OK test as well, where it
    // means leave to enter.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Both ends of a pipe, closed when it goes out of scope.
class Pipe {
public:
    Pipe() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    bool ok() const { return fds_[0] >= 0; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_end(0); }
    void close_write() { close_end(1); }

private:
    void close_end(int end) {
        if (fds_[end] >= 0) close(fds_[end]);
        // Marks the end as closed, so that the destructor after an explicit close_read or
        // close_write does not close the number again, which another file may have by then.
        fds_[end] = -1;
    }

    int fds_[2] = {-1, -1};
};

// Writing to a child that has already exited must give an error, not end
// this process; SIGPIPE is ignored while the guard lives.
class IgnoreBrokenPipe {
public:
    IgnoreBrokenPipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        // The setting holds for the whole process, so the one before is saved here and put back by
        // the destructor.
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~IgnoreBrokenPipe() { sigaction(SIGPIPE, &previous_, nullptr); }
    IgnoreBrokenPipe(const IgnoreBrokenPipe &) = delete;
    IgnoreBrokenPipe &operator=(const IgnoreBrokenPipe &) = delete;

private:
    struct sigaction previous_ {};
};

// The PNG file being written, removed again unless kept, so that a failed
// plot leaves no half-written picture.
class OutputFile {
public:
    explicit OutputFile(std::string path)
        : path_(std::move(path)), fd_(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~OutputFile() {
        // When the open failed, whatever stands at the path was not made here and is left alone.
        if (fd_ < 0) return;
        close(fd_);
        if (!kept_) unlink(path_.c_str());
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    int fd() const { return fd_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    int fd_;
    bool kept_ = false;
};

// Expects a status from waitpid. The exit code and the signal number have a meaning only after
// their own test, hence the order of asking.
std::string exit_reason(int status) {
    if (WIFEXITED(status)) return "gnuplot exited with code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "gnuplot was ended by signal " + std::to_string(WTERMSIG(status));
    return "gnuplot ended abnormally";
}

// Runs gnuplot with its standard output on output_fd: done, or what went wrong.
outcome::Done run_with_output(const std::string &gnuplot_path, const std::string &script, int output_fd) {
    Pipe input;
    if (!input.ok()) return outcome::failure(std::string("cannot make a pipe to gnuplot: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read_end(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input.read_end());
    // If the child kept a copy of the write end, its own input would never come to an end and it
    // would wait for more commands for ever.
    posix_spawn_file_actions_addclose(&actions, input.write_end());
    std::string program = gnuplot_path;
    char *argv[] = {program.data(), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, gnuplot_path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno. The pipe's ends are closed by
    // input's destructor.
    if (spawned != 0) return outcome::failure("cannot start " + gnuplot_path + ": " + std::strerror(spawned));

    // With the read end held only by the child, a gnuplot that exits early makes the write fail;
    // were it still open here, a script larger than the pipe could block the write for good.
    input.close_read();
    bool written = false;
    {
        IgnoreBrokenPipe guard;
        written = files::write_all(input.write_end(), script);
    }
    input.close_write();  // gnuplot ends at the end of its input

    int status = 0;
    // A signal handled during the wait gives EINTR, which says nothing about the child, so the
    // wait is taken up again.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return outcome::failure(std::string("cannot wait for gnuplot: ") + std::strerror(errno));
    // The exit status is asked before written, as it tells more when gnuplot quit early over an
    // error. A script not taken whole is still a failure when the exit code is 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return outcome::failure(exit_reason(status));
    if (!written) return outcome::failure("gnuplot stopped reading its commands");
    return {};
}

}  // namespace

char path_list_separator() { return ':'; }

std::optional<std::string> program_in(const std::string &folder, const std::string &name) {
    std::string candidate = folder + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

std::string search_path() {
    const char *path = std::getenv("PATH");
    // The default is for an unset PATH only; one set to nothing stays empty, which find_on_path
    // reads as the current folder.
    return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::string gnuplot_install_hint() { return "for example on Debian or Ubuntu with: apt-get install gnuplot-nox"; }

outcome::Done run_gnuplot(const std::string &gnuplot_path, const std::string &script, const std::string &png_path) {
    OutputFile png(png_path);
    if (png.fd() < 0) return outcome::failure("cannot write " + png_path + ": " + std::strerror(errno));
    outcome::Done drawn = run_with_output(gnuplot_path, script, png.fd());
    if (!drawn) return outcome::failure("cannot draw " + png_path + ": " + drawn.reason());
    // Reached only after exit code 0 and a script written whole; on the return above, png's
    // destructor removes the file.
    png.keep();
    return {};
}

}  // namespace sensorlog::picture
