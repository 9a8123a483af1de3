/*
 * Runs a throwaway PostgreSQL cluster by shelling out to initdb and pg_ctl. The constructor picks
 * the binaries, a port and a scratch folder; start() then builds the cluster in that folder and
 * waits for the server, and until it has succeeded url() leads to no server. Commands go through
 * run(), which appends their output to commands.log, so that a failed start can quote it. The
 * destructor stops a started server before it removes the folder.
 */
#include "tests/lab/postgres_server.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/network_server.h"

namespace labtest {
namespace {

// The bin folder of the newest PostgreSQL installed; empty when none is.
std::string postgres_bin() {
    glob_t found;
    std::string bin;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        bin = found.gl_pathv[found.gl_pathc - 1];
        bin.erase(bin.rfind('/'));
    }
    globfree(&found);
    return bin;
}

std::string read_whole(const std::string &path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

PostgresServer::PostgresServer() : bin_(postgres_bin()), port_(free_tcp_port()) {
    char pattern[] = "/tmp/sensortest-lab-postgres-XXXXXX";
    const char *dir = mkdtemp(pattern);
    dir_ = dir ? dir : "";
    if (geteuid() == 0) user_ = "postgres";
}

PostgresServer::~PostgresServer() {
    if (started_) run("'" + bin_ + "/pg_ctl' -D '" + dir_ + "/data' -m immediate stop");
    if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
}

int PostgresServer::run(const std::string &command) const {
    // The command sits inside double quotes, so callers put paths in single quotes and must escape
    // a double quote of their own, as start() does around the -o options.
    std::string shell = "sh -c \"" + command + "\"";
    std::string whole = user_.empty() ? shell : "runuser -u " + user_ + " -- " + shell;
    int status = std::system((whole + " >>'" + dir_ + "/commands.log' 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PostgresServer::start() {
    if (bin_.empty()) return "PostgreSQL is not installed (Debian: postgresql)";
    if (dir_.empty()) return "no scratch folder";
    if (!user_.empty()) {
        struct passwd *account = getpwnam(user_.c_str());
        if (!account) return "the test runs as root and there is no user " + user_ + " to run the server";
        // mkdtemp() makes the folder for its owner alone, so the server's user could not enter it
        // before this.
        if (chown(dir_.c_str(), account->pw_uid, account->pw_gid) != 0) return "cannot give the folder to " + user_;
    }
    if (run("'" + bin_ + "/initdb' --no-sync -A trust -U postgres -D '" + dir_ + "/data'") != 0)
        return "initdb failed: " + read_whole(dir_ + "/commands.log");
    std::string options = "-p " + std::to_string(port_) + " -k '" + dir_ + "' -c listen_addresses=127.0.0.1 -c fsync=off";
    if (run("'" + bin_ + "/pg_ctl' -D '" + dir_ + "/data' -l '" + dir_ + "/server.log' -w -t 60 -o \\\"" + options +
            "\\\" start") != 0)
        return "pg_ctl start failed: " + read_whole(dir_ + "/commands.log") + read_whole(dir_ + "/server.log");
    // Set after pg_ctl has succeeded, so the destructor does not try to stop a server that was not
    // reported up.
    started_ = true;
    return "";
}

std::string PostgresServer::url() const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
}

}  // namespace labtest
