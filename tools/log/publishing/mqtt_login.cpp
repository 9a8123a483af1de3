/*
 * Gets the broker login from a file or from the environment. read_login_file opens the file once
 * and makes its checks and reads on that one descriptor, then cuts the text into a user line and a
 * password line. login_from_environment tells three cases apart: a login, no login, and a password
 * without a user. Error texts name the path or the variables, not what they hold.
 */
#include "tools/log/publishing/mqtt_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sensorlog::publishing {
namespace {

constexpr std::size_t LONGEST_LOGIN_FILE = 4096;

// Cuts the first line off text, without its line end (LF or CR LF).
std::string take_line(std::string &text) {
    // Without a '\n', end is npos: the whole text is the line and nothing remains. "ann\r\npw"
    // gives "ann" and leaves "pw".
    std::size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Closes the file on each of read_login_file's many returns. Copying is off because two owners
// would close the same descriptor twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

outcome::Result<MqttLogin> read_login_file(const std::string &path) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return outcome::failure(path + ": " + std::strerror(errno));
    // The mode of the file opened, not of whatever the name points at later.
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return outcome::failure(path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return outcome::failure(path + " is not a plain file");
    // One bit for group or others is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return outcome::failure(path + " holds a password but others than its owner may read or change it (chmod 600 " +
                                path + ")");
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    // Stops soon after the limit is passed, so a huge file is not read whole: text holds at most
    // 4096 + 512 = 4608 bytes. A file of exactly 4096 bytes is still accepted.
    while ((n = read(file.get(), buffer, sizeof buffer)) > 0 && text.size() <= LONGEST_LOGIN_FILE)
        text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) return outcome::failure(path + ": " + std::strerror(errno));
    if (text.size() > LONGEST_LOGIN_FILE)
        return outcome::failure(path +
                                " is too long for a login file (a user name on the first line, a password on the second)");
    // Worked out before take_line shortens text. "ann\n" has no password, while "ann\n\n" has an
    // empty one, which is a different login.
    bool has_password_line = text.find('\n') != std::string::npos && text.find('\n') + 1 < text.size();
    MqttLogin login;
    login.user = take_line(text);
    if (has_password_line) login.password = take_line(text);
    if (login.user.empty()) return outcome::failure(path + " names no user on its first line");
    return login;
}

outcome::Result<std::optional<MqttLogin>> login_from_environment() {
    const char *user = std::getenv(MQTT_USER_VARIABLE);
    const char *password = std::getenv(MQTT_PASSWORD_VARIABLE);
    // An empty user variable counts as unset. A password variable that is set, even to nothing, is
    // then an error, so that a forgotten user name does not quietly become a connection without a
    // login.
    if (user == nullptr || *user == '\0') {
        if (password != nullptr)
            return outcome::failure(std::string(MQTT_PASSWORD_VARIABLE) + " is set but " + MQTT_USER_VARIABLE + " is not");
        return std::optional<MqttLogin>();
    }
    MqttLogin login;
    login.user = user;
    // A variable set to nothing gives an empty password; only an unset one leaves the user name
    // alone.
    if (password != nullptr) login.password = std::string(password);
    return std::optional<MqttLogin>(login);
}

}  // namespace sensorlog::publishing
