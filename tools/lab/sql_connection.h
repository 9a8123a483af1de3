// The one connection the lab's store talks to its database through: SQLite
// in a file, or a PostgreSQL server. Both take the same statements, written
// with '?' for each value in turn, and answer with rows of texts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outcome/outcome.h"

namespace sensorlab {

enum class SqlFailure { none, locked, full, failed };

struct SqlValue {
    enum class Kind { null, text, integer, real };
    Kind kind = Kind::null;
    std::string text;
    long long integer = 0;
    double real = 0;
};

using SqlRow = std::vector<std::optional<std::string>>;  // a column's value as text; none: NULL

struct SqlResult {
    SqlFailure failure = SqlFailure::none;
    std::string problem;  // the database's own words, when it failed
    std::vector<SqlRow> rows;
    long long changed = 0;  // rows inserted or updated
};

class SqlConnection {
public:
    SqlConnection() = default;
    virtual ~SqlConnection() = default;
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // One statement with its values.
    virtual SqlResult run(const std::string &sql, const std::vector<SqlValue> &values) = 0;
    // Statements without values, one after the other.
    virtual SqlResult script(const std::string &sql) = 0;
    // The statement that begins a transaction that will write.
    virtual const char *begin_writing() const = 0;
    virtual bool is_postgresql() const = 0;
};

// An SQLite database in the file at path (made when missing), in WAL mode;
// the database's reason when it cannot be opened.
outcome::Result<std::unique_ptr<SqlConnection>> open_sqlite(const std::string &path);
// A PostgreSQL database named by a postgresql:// URL, or the server's reason.
outcome::Result<std::unique_ptr<SqlConnection>> open_postgresql(const std::string &url);
// Which of the two a --db value names.
bool names_postgresql(const std::string &db);
// Whether a postgresql:// URL holds a password (user:password@, or a
// password parameter): every user of the machine would read it in the
// process list, so the collector takes it only from libpq's password file
// or PGPASSWORD.
bool postgresql_url_has_password(const std::string &url);

}  // namespace sensorlab
