// A real PostgreSQL server for the tests of the collector: Debian's initdb
// and pg_ctl, a cluster of its own in a scratch folder on a free loopback
// port, run by the user postgres when the test runs as root (the server
// refuses root).
#pragma once

#include <string>

namespace labtest {

class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Makes the cluster and starts the server: empty once it listens, else
    // why it cannot start here.
    std::string start();
    // The URL of its database postgres, as --db takes it.
    std::string url() const;

private:
    int run(const std::string &command) const;
    std::string dir_;
    std::string bin_;
    std::string user_;  // who runs the server; empty: the test's own user
    int port_;
    bool started_ = false;
};

}  // namespace labtest
