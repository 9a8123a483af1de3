/*
 * Runs the store's statements on a PostgreSQL server through libpq. open_postgresql connects,
 * hands the connection to a PostgresConnection and sets up the session; from then on run and
 * script first see that the connection is up, send the statement and pass the answer to result_of,
 * which turns it into rows, a count or a failure. Statements arrive with '?' and values of several
 * kinds; numbered and text_of bring both into the form libpq takes. The password check at the end
 * works on the URL's text alone and needs no connection.
 */
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>

#include "tools/lab/sql_connection.h"

namespace sensorlab {
namespace {

// SQLSTATE classes and codes the store tells apart: a lock not had in time,
// a deadlock or a serialization failure (tried again), and a full disk.
SqlFailure failure_of(const char *state) {
    // There is no SQLSTATE when the trouble arose in libpq itself, such as a broken connection;
    // that counts as failed, not as a lock.
    if (!state) return SqlFailure::failed;
    if (std::strcmp(state, "55P03") == 0 || std::strcmp(state, "40P01") == 0 || std::strcmp(state, "40001") == 0)
        return SqlFailure::locked;
    if (std::strcmp(state, "53100") == 0) return SqlFailure::full;
    return SqlFailure::failed;
}

// The statement with each '?' as $1, $2, ...; the store's statements hold no '?' of their own.
std::string numbered(const std::string &sql) {
    // "VALUES (?, ?)" becomes "VALUES ($1, $2)": the number is raised before it is written, so the
    // first is $1, as PostgreSQL counts.
    std::string text;
    int number = 0;
    for (char c : sql) {
        if (c == '?')
            text += "$" + std::to_string(++number);
        else
            text += c;
    }
    return text;
}

std::string text_of(const SqlValue &value) {
    switch (value.kind) {
    case SqlValue::Kind::text: return value.text;
    case SqlValue::Kind::integer: return std::to_string(value.integer);
    case SqlValue::Kind::real: {
        // 17 significant digits bring a double back exactly; a long one such as
        // -1.2345678901234567e-308 takes 24 characters and fits.
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value.real);
        return text;
    }
    default: return {};
    }
}

// Owns the PGconn and closes it when destroyed; a copy would close it a second time.
class PostgresConnection : public SqlConnection {
public:
    explicit PostgresConnection(PGconn *connection) : connection_(connection) {}
    ~PostgresConnection() override { PQfinish(connection_); }
    PostgresConnection(const PostgresConnection &) = delete;
    PostgresConnection &operator=(const PostgresConnection &) = delete;

    SqlResult run(const std::string &sql, const std::vector<SqlValue> &values) override {
        if (!usable()) return lost();
        std::vector<std::string> texts;
        texts.reserve(values.size());
        for (const SqlValue &value : values) texts.push_back(text_of(value));
        // Filled only once texts is complete: the pointers lead into its strings, which must stay
        // unchanged until PQexecParams returns. A null pointer is how libpq takes NULL; the empty
        // text from text_of would arrive as an empty string.
        std::vector<const char *> pointers;
        for (std::size_t i = 0; i < values.size(); i++)
            pointers.push_back(values[i].kind == SqlValue::Kind::null ? nullptr : texts[i].c_str());
        // The null list of types leaves the server to infer each parameter's type; the last 0 asks
        // for the answer as text, which result_of relies on.
        PGresult *answer = PQexecParams(connection_, numbered(sql).c_str(), static_cast<int>(pointers.size()),
                                        nullptr, pointers.data(), nullptr, nullptr, 0);
        return result_of(answer);
    }

    SqlResult script(const std::string &sql) override {
        if (!usable()) return lost();
        // PQexec takes several statements at once but returns only the last result; a failing
        // statement stops the rest.
        return result_of(PQexec(connection_, sql.c_str()));
    }

    const char *begin_writing() const override { return "BEGIN;"; }
    bool is_postgresql() const override { return true; }

private:
    // A server that went away is reached again at the next statement.
    bool usable() {
        if (PQstatus(connection_) == CONNECTION_OK) return true;
        PQreset(connection_);
        return PQstatus(connection_) == CONNECTION_OK;
    }

    SqlResult lost() const {
        SqlResult result;
        result.failure = SqlFailure::failed;
        result.problem = PQerrorMessage(connection_);
        return result;
    }

    // Takes over the answer and clears it on both ways out, so texts are copied first. A null
    // answer reads as PGRES_FATAL_ERROR and takes the failure branch, where the connection
    // supplies the words.
    SqlResult result_of(PGresult *answer) const {
        SqlResult result;
        ExecStatusType status = PQresultStatus(answer);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            result.failure = failure_of(PQresultErrorField(answer, PG_DIAG_SQLSTATE));
            result.problem = answer ? PQresultErrorMessage(answer) : PQerrorMessage(connection_);
            while (!result.problem.empty() && result.problem.back() == '\n') result.problem.pop_back();
            PQclear(answer);
            return result;
        }
        for (int row = 0; row < PQntuples(answer); row++) {
            SqlRow values;
            for (int column = 0; column < PQnfields(answer); column++) {
                // PQgetvalue gives an empty text for NULL as well, so only this test keeps the two
                // apart.
                if (PQgetisnull(answer, row, column))
                    values.emplace_back();
                else
                    values.emplace_back(PQgetvalue(answer, row, column));
            }
            result.rows.push_back(std::move(values));
        }
        // The count comes as text, "3" for three rows and "" for a command such as BEGIN, which
        // becomes 0.
        const char *changed = PQcmdTuples(answer);
        result.changed = changed && *changed ? std::atoll(changed) : 0;
        PQclear(answer);
        return result;
    }

    PGconn *connection_;
};

}  // namespace

bool postgresql_url_has_password(const std::string &url) {
    std::size_t start = url.find("://");
    if (start == std::string::npos) return false;
    start += 3;
    std::size_t end = url.find_first_of("/?", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // In "lab@db:5432" the '@' is at 3 and the first ':' at 6, so that colon belongs to the port;
    // in "lab:pw@db" the ':' at 3 comes before the '@' at 6 and marks a password.
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos && authority.find(':') < at) return true;
    std::size_t query = url.find('?');
    if (query == std::string::npos) return false;
    // The '&' put in front lets one search find the parameter whether it is the first or a later
    // one.
    std::string parameters = "&" + url.substr(query + 1);
    return parameters.find("&password=") != std::string::npos;
}

outcome::Result<std::unique_ptr<SqlConnection>> open_postgresql(const std::string &url) {
    // libpq hands back an object even when connecting fails; its message has to be copied before
    // PQfinish frees it.
    PGconn *connection = PQconnectdb(url.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        std::string reason = PQerrorMessage(connection);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        PQfinish(connection);
        return outcome::failure(reason);
    }
    // From here the object owns the connection, so the failure return below closes it too.
    auto opened = std::make_unique<PostgresConnection>(connection);
    // A lock held by another session makes a batch wait this long before it is tried again;
    // notices (a table that already exists) are not for standard error.
    SqlResult set = opened->script("SET lock_timeout = '5s'; SET client_min_messages = warning;");
    if (set.failure != SqlFailure::none) return outcome::failure(set.problem);
    return std::unique_ptr<SqlConnection>(std::move(opened));
}

}  // namespace sensorlab
