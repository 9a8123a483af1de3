/*
 * Runs the store's statements on an SQLite file. open_sqlite opens or makes the file, sets how
 * long to wait for locks and switches the journal mode before anyone gets the connection. Each run
 * looks up or prepares its statement, binds the values, steps through the rows and resets the
 * statement for the next use; script hands its text to sqlite3_exec and keeps nothing. Error codes
 * go through failure_of, so that the store sees a lock or a full disk in the same terms as with
 * PostgreSQL.
 */
#include <sqlite3.h>

#include <map>

#include "tools/lab/sql_connection.h"

namespace sensorlab {
namespace {

// How long a write waits for another connection's lock before it gives up
// (the batch is then tried again).
constexpr int BUSY_TIMEOUT_MS = 5000;

SqlFailure failure_of(int code) {
    // The low byte is the primary code and the higher bits add detail: SQLITE_BUSY_SNAPSHOT, 517,
    // gives 517 & 255 = 5, which is SQLITE_BUSY.
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return SqlFailure::none;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return SqlFailure::locked;
    case SQLITE_FULL: return SqlFailure::full;
    default: return SqlFailure::failed;
    }
}

class SqliteConnection : public SqlConnection {
public:
    explicit SqliteConnection(sqlite3 *db) : db_(db) {}
    ~SqliteConnection() override {
        // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while any is
        // left, and the database would stay open.
        for (auto &entry : statements_) sqlite3_finalize(entry.second);
        sqlite3_close(db_);
    }
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    SqlResult run(const std::string &sql, const std::vector<SqlValue> &values) override {
        SqlResult result;
        sqlite3_stmt *statement = prepared(sql);
        if (!statement) return failed(sqlite3_errcode(db_));
        int column = 0;
        // SQLite counts parameters from 1, hence the increment before use.
        for (const SqlValue &value : values) bind(statement, ++column, value);
        int code;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
            SqlRow row;
            for (int i = 0; i < sqlite3_column_count(statement); i++) {
                const unsigned char *text = sqlite3_column_text(statement, i);
                // NULL becomes an empty optional, which keeps it apart from an empty text.
                if (sqlite3_column_type(statement, i) == SQLITE_NULL || !text)
                    row.emplace_back();
                else
                    row.emplace_back(reinterpret_cast<const char *>(text));
            }
            result.rows.push_back(std::move(row));
        }
        // The statement stays in the cache, so it is reset on failure too: until then it could
        // hold its lock and would not take new values.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (code != SQLITE_DONE) return failed(code);
        result.changed = sqlite3_changes(db_);
        return result;
    }

    SqlResult script(const std::string &sql) override {
        char *message = nullptr;
        int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        SqlResult result;
        if (code != SQLITE_OK) {
            result.failure = failure_of(code);
            result.problem = message ? message : sqlite3_errstr(code);
        }
        // sqlite3_exec allocates the message, so it is freed here once copied; freeing null does
        // nothing.
        sqlite3_free(message);
        return result;
    }

    // IMMEDIATE takes the write lock at the start, so a busy database shows here and not halfway
    // through the batch.
    const char *begin_writing() const override { return "BEGIN IMMEDIATE;"; }
    bool is_postgresql() const override { return false; }

private:
    // Keeps one prepared statement for each SQL text until the connection closes. Values should
    // therefore go through '?': written into the text, each new value would add another entry.
    sqlite3_stmt *prepared(const std::string &sql) {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            return nullptr;
        statements_.emplace(sql, statement);
        return statement;
    }

    static void bind(sqlite3_stmt *statement, int column, const SqlValue &value) {
        switch (value.kind) {
        case SqlValue::Kind::null: sqlite3_bind_null(statement, column); break;
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on how long
        // the value lives.
        case SqlValue::Kind::text:
            sqlite3_bind_text(statement, column, value.text.c_str(), static_cast<int>(value.text.size()),
                              SQLITE_TRANSIENT);
            break;
        case SqlValue::Kind::integer: sqlite3_bind_int64(statement, column, value.integer); break;
        case SqlValue::Kind::real: sqlite3_bind_double(statement, column, value.real); break;
        }
    }

    SqlResult failed(int code) const {
        SqlResult result;
        result.failure = failure_of(code);
        // Text without a statement, such as a lone comment, prepares to null with SQLITE_OK; the
        // caller must still see a failure.
        if (result.failure == SqlFailure::none) result.failure = SqlFailure::failed;
        result.problem = sqlite3_errmsg(db_);
        return result;
    }

    sqlite3 *db_;
    std::map<std::string, sqlite3_stmt *> statements_;
};

}  // namespace

outcome::Result<std::unique_ptr<SqlConnection>> open_sqlite(const std::string &path) {
    sqlite3 *db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        // The message belongs to db, so the failure is made before the close. A failed open
        // usually leaves a handle that must be closed; closing null does nothing.
        outcome::Failure failure = outcome::failure(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        sqlite3_close(db);
        return failure;
    }
    // Set before the first statement, as the change to WAL may itself meet a lock.
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    auto connection = std::make_unique<SqliteConnection>(db);
    // WAL lets readers (the history, a user's queries) read while batches are written.
    SqlResult set = connection->script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    if (set.failure != SqlFailure::none) return outcome::failure(set.problem);
    return std::unique_ptr<SqlConnection>(std::move(connection));
}

bool names_postgresql(const std::string &db) {
    // With position 0, rfind can match only at the very start, so a file path with the scheme
    // further on is not taken for a URL.
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

}  // namespace sensorlab
