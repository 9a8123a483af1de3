#include "tools/lab/lab_store.h"

#include <sqlite3.h>

#include <utility>

namespace sensorlab {
namespace {

// How long a write waits for another connection's lock before it gives up
// (the batch is then tried again).
constexpr int BUSY_TIMEOUT_MS = 5000;

// Each step brings the schema from the version before it to its own.
const std::vector<std::string> MIGRATIONS = {
    // 1: the three tables users query, and the benches the page shows.
    "CREATE TABLE samples (bench TEXT NOT NULL, sensor TEXT, run_started TEXT NOT NULL, sample INTEGER NOT NULL,"
    " received TEXT, pressure_hpa REAL, pressure_measured_hpa REAL, temperature_c REAL, status TEXT,"
    " PRIMARY KEY (bench, run_started, sample));"
    "CREATE INDEX samples_by_sensor ON samples (sensor, run_started);"
    "CREATE TABLE events (bench TEXT NOT NULL, time TEXT, kind TEXT NOT NULL, fields TEXT NOT NULL);"
    "CREATE UNIQUE INDEX events_once ON events (bench, time, kind, fields);"
    "CREATE TABLE runs (bench TEXT NOT NULL, run INTEGER NOT NULL, sensor TEXT, port TEXT, started TEXT NOT NULL,"
    " ended TEXT, received INTEGER, missing INTEGER, verdict TEXT, figures TEXT, PRIMARY KEY (bench, started));"
    "CREATE INDEX runs_by_sensor ON runs (sensor, started);"
    "CREATE TABLE benches (bench TEXT PRIMARY KEY, availability TEXT, state TEXT, sensor TEXT, port TEXT,"
    " run INTEGER, sample INTEGER, pressure_measured_hpa REAL, temperature_c REAL, missing INTEGER DEFAULT 0,"
    " outages INTEGER DEFAULT 0, verdict TEXT, last_seen TEXT, malformed INTEGER DEFAULT 0);",
};

// A prepared statement's values bound in order, run to its end.
class Query {
public:
    explicit Query(sqlite3_stmt *statement) : statement_(statement) { sqlite3_reset(statement_); }
    ~Query() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &text(const std::string &value) {
        sqlite3_bind_text(statement_, ++bound_, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An empty text as NULL.
    Query &text_or_null(const std::string &value) {
        if (value.empty()) {
            sqlite3_bind_null(statement_, ++bound_);
            return *this;
        }
        return text(value);
    }
    Query &integer(long long value) {
        sqlite3_bind_int64(statement_, ++bound_, value);
        return *this;
    }
    Query &integer_or_null(const std::optional<long long> &value) {
        if (!value) {
            sqlite3_bind_null(statement_, ++bound_);
            return *this;
        }
        return integer(*value);
    }
    Query &real(double value) {
        sqlite3_bind_double(statement_, ++bound_, value);
        return *this;
    }
    // The next row: false at the end or on a failure (code then says which).
    bool row() {
        code_ = sqlite3_step(statement_);
        return code_ == SQLITE_ROW;
    }
    // Runs a statement that returns no rows: its result code.
    int run() {
        row();
        return code_ == SQLITE_DONE ? SQLITE_OK : code_;
    }
    std::string column_text(int column) const {
        const unsigned char *value = sqlite3_column_text(statement_, column);
        return value ? reinterpret_cast<const char *>(value) : "";
    }
    long long column_integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::optional<long long> column_optional_integer(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return column_integer(column);
    }
    std::optional<double> column_optional_real(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(statement_, column);
    }

private:
    sqlite3_stmt *statement_;
    int bound_ = 0;
    int code_ = SQLITE_OK;
};

StoreResult result_of(int code) {
    switch (code & 0xff) {
    case SQLITE_OK: return StoreResult::stored;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return StoreResult::locked;
    case SQLITE_FULL: return StoreResult::full;
    default: return StoreResult::failed;
    }
}

}  // namespace

std::unique_ptr<LabStore> LabStore::open(const std::string &path, std::string &problem) {
    sqlite3 *db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        problem = "cannot open the database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<LabStore> store(new LabStore(db));
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    // WAL lets readers (the history, a user's queries) read while batches are written.
    if (!store->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", problem) || !store->migrate(problem)) {
        problem = "cannot use the database " + path + ": " + problem;
        return nullptr;
    }
    return store;
}

LabStore::~LabStore() {
    for (auto &entry : statements_) sqlite3_finalize(entry.second);
    sqlite3_close(db_);
}

bool LabStore::exec(const std::string &sql, std::string &problem) {
    char *message = nullptr;
    int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (code == SQLITE_OK) return true;
    problem = message ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    return false;
}

bool LabStore::migrate(std::string &problem) {
    if (!exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);", problem)) return false;
    if (!exec("BEGIN IMMEDIATE;", problem)) return false;
    int version = 0;
    {
        Query query(statement("SELECT max(version) FROM schema_version;"));
        if (query.row()) version = static_cast<int>(query.column_integer(0));
    }
    if (version > SCHEMA_VERSION) {
        exec("ROLLBACK;", problem);
        problem = "its schema is version " + std::to_string(version) + ", newer than this collector's " +
                  std::to_string(SCHEMA_VERSION);
        return false;
    }
    for (int step = version; step < SCHEMA_VERSION; step++) {
        if (!exec(MIGRATIONS[static_cast<std::size_t>(step)], problem)) {
            std::string ignored;
            exec("ROLLBACK;", ignored);
            return false;
        }
    }
    if (version < SCHEMA_VERSION &&
        !exec("DELETE FROM schema_version; INSERT INTO schema_version VALUES (" + std::to_string(SCHEMA_VERSION) +
                  ");",
              problem))
        return false;
    return exec("COMMIT;", problem);
}

sqlite3_stmt *LabStore::statement(const std::string &sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt *prepared = nullptr;
    sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    statements_.emplace(sql, prepared);
    return prepared;
}

StoreResult LabStore::store(const std::vector<LabMessage> &batch, const std::map<std::string, long long> &malformed,
                            const std::string &now, std::string &problem) {
    error_ = SQLITE_OK;
    int begun = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) {
        problem = sqlite3_errmsg(db_);
        return result_of(begun);
    }
    for (const LabMessage &message : batch) {
        switch (message.topic) {
        case Topic::sample: store_sample(message.bench, message.sample, now); break;
        case Topic::event: store_event(message.bench, message.event, now); break;
        case Topic::state: store_text(message.bench, "UPDATE benches SET state = ? WHERE bench = ?;", message.text, now); break;
        case Topic::availability:
            store_text(message.bench, "UPDATE benches SET availability = ? WHERE bench = ?;", message.text, now);
            break;
        }
    }
    for (const auto &count : malformed) {
        touch_bench(count.first, now);
        if (!error_)
            error_ = Query(statement("UPDATE benches SET malformed = malformed + ? WHERE bench = ?;"))
                         .integer(count.second)
                         .text(count.first)
                         .run();
    }
    if (!error_) error_ = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    if (error_) {
        problem = sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        return result_of(error_);
    }
    return StoreResult::stored;
}

void LabStore::store_text(const std::string &bench, const char *sql, const std::string &text,
                          const std::string &now) {
    touch_bench(bench, now);
    if (!error_) error_ = Query(statement(sql)).text(text).text(bench).run();
}

void LabStore::touch_bench(const std::string &bench, const std::string &now) {
    if (error_) return;
    error_ = Query(statement("INSERT INTO benches (bench, last_seen) VALUES (?, ?)"
                             " ON CONFLICT (bench) DO UPDATE SET last_seen = excluded.last_seen;"))
                 .text(bench)
                 .text(now)
                 .run();
}

std::string LabStore::run_started(const std::string &bench, long long run) {
    Query query(statement("SELECT started FROM runs WHERE bench = ? AND run = ? ORDER BY started DESC LIMIT 1;"));
    query.text(bench).integer(run);
    return query.row() ? query.column_text(0) : std::string();
}

void LabStore::store_sample(const std::string &bench, const LabSample &sample, const std::string &now) {
    touch_bench(bench, now);
    if (error_) return;
    std::string started = run_started(bench, sample.run);
    if (started.empty()) {
        // A run whose start was not heard of (its event lost, or the collector's
        // database newer than the run): it starts at its first sample known.
        started = sample.received.empty() ? now : sample.received;
        error_ = Query(statement("INSERT OR IGNORE INTO runs (bench, run, sensor, port, started)"
                                 " VALUES (?, ?, ?, ?, ?);"))
                     .text(bench)
                     .integer(sample.run)
                     .text_or_null(sample.sensor)
                     .text_or_null(sample.port)
                     .text(started)
                     .run();
        if (error_) return;
    }
    error_ = Query(statement("INSERT OR IGNORE INTO samples (bench, sensor, run_started, sample, received,"
                             " pressure_hpa, pressure_measured_hpa, temperature_c, status)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);"))
                 .text(bench)
                 .text_or_null(sample.sensor)
                 .text(started)
                 .integer(sample.sample)
                 .text_or_null(sample.received)
                 .real(sample.pressure_hpa)
                 .real(sample.pressure_measured_hpa)
                 .real(sample.temperature_c)
                 .text(sample.status)
                 .run();
    // A second copy of a sample changes nothing more.
    if (error_ || sqlite3_changes(db_) == 0) return;
    error_ = Query(statement("UPDATE benches SET sensor = ?, port = ?, run = ?, sample = ?,"
                             " pressure_measured_hpa = ?, temperature_c = ? WHERE bench = ?;"))
                 .text_or_null(sample.sensor)
                 .text_or_null(sample.port)
                 .integer(sample.run)
                 .integer(sample.sample)
                 .real(sample.pressure_measured_hpa)
                 .real(sample.temperature_c)
                 .text(bench)
                 .run();
}

void LabStore::store_event(const std::string &bench, const LabEvent &event, const std::string &now) {
    touch_bench(bench, now);
    if (error_) return;
    error_ = Query(statement("INSERT OR IGNORE INTO events (bench, time, kind, fields) VALUES (?, ?, ?, ?);"))
                 .text(bench)
                 .text_or_null(event.time)
                 .text(event.kind)
                 .text(event.fields)
                 .run();
    // A second copy of an event changes nothing more.
    if (error_ || sqlite3_changes(db_) == 0) return;
    auto run = field_integer(event.fields, "run");
    if (event.kind == "run-started" && run) {
        std::string started = event.time.empty() ? now : event.time;
        error_ = Query(statement("INSERT OR IGNORE INTO runs (bench, run, sensor, port, started)"
                                 " VALUES (?, ?, ?, ?, ?);"))
                     .text(bench)
                     .integer(*run)
                     .text_or_null(field_text(event.fields, "rom"))
                     .text_or_null(field_text(event.fields, "port"))
                     .text(started)
                     .run();
        if (error_) return;
        error_ = Query(statement("UPDATE benches SET run = ?, sample = NULL, sensor = ?, port = ?, missing = 0,"
                                 " outages = 0, verdict = NULL WHERE bench = ?;"))
                     .integer(*run)
                     .text_or_null(field_text(event.fields, "rom"))
                     .text_or_null(field_text(event.fields, "port"))
                     .text(bench)
                     .run();
    } else if (event.kind == "samples-missing") {
        error_ = Query(statement("UPDATE benches SET missing = missing + ? WHERE bench = ?;"))
                     .integer(field_integer(event.fields, "count").value_or(0))
                     .text(bench)
                     .run();
    } else if (event.kind == "adapter-lost") {
        error_ = Query(statement("UPDATE benches SET outages = outages + 1 WHERE bench = ?;")).text(bench).run();
    } else if (event.kind == "run-ended" && run) {
        std::string ended = field_text(event.fields, "ended");
        error_ = Query(statement("UPDATE runs SET ended = ?, received = ?, missing = ?, figures = ?,"
                                 " verdict = coalesce(?, verdict) WHERE bench = ? AND started = ?;"))
                     .text_or_null(ended.empty() ? event.time : ended)
                     .integer_or_null(field_integer(event.fields, "received"))
                     .integer_or_null(field_integer(event.fields, "missing"))
                     .text(event.fields)
                     .text_or_null(field_text(event.fields, "verdict"))
                     .text(bench)
                     .text(run_started(bench, *run))
                     .run();
    } else if (event.kind == "limit-failed" && run) {
        error_ = Query(statement("UPDATE runs SET verdict = 'failed' WHERE bench = ? AND started = ?;"))
                     .text(bench)
                     .text(run_started(bench, *run))
                     .run();
        if (!error_)
            error_ = Query(statement("UPDATE benches SET verdict = 'failed' WHERE bench = ?;")).text(bench).run();
    }
}

std::vector<BenchRow> LabStore::benches() {
    std::vector<BenchRow> rows;
    Query query(statement("SELECT bench, availability, state, sensor, port, verdict, last_seen, run, sample,"
                          " missing, outages, malformed, pressure_measured_hpa, temperature_c"
                          " FROM benches ORDER BY bench;"));
    while (query.row()) {
        BenchRow row;
        row.bench = query.column_text(0);
        row.availability = query.column_text(1);
        row.state = query.column_text(2);
        row.sensor = query.column_text(3);
        row.port = query.column_text(4);
        row.verdict = query.column_text(5);
        row.last_seen = query.column_text(6);
        row.run = query.column_integer(7);
        row.sample = query.column_optional_integer(8).value_or(-1);
        row.missing = query.column_integer(9);
        row.outages = query.column_integer(10);
        row.malformed = query.column_integer(11);
        row.pressure_measured_hpa = query.column_optional_real(12);
        row.temperature_c = query.column_optional_real(13);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<RunRow> LabStore::runs_of(const std::string &sensor) {
    std::vector<RunRow> rows;
    Query query(statement("SELECT bench, run, sensor, port, started, ended, received, missing, verdict, figures"
                          " FROM runs WHERE sensor = ? ORDER BY started, bench;"));
    query.text(sensor);
    while (query.row()) {
        RunRow row;
        row.bench = query.column_text(0);
        row.run = query.column_integer(1);
        row.sensor = query.column_text(2);
        row.port = query.column_text(3);
        row.started = query.column_text(4);
        row.ended = query.column_text(5);
        row.received = query.column_optional_integer(6);
        row.missing = query.column_optional_integer(7);
        row.verdict = query.column_text(8);
        row.figures = query.column_text(9);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> LabStore::sensors() {
    std::vector<std::string> sensors;
    Query query(statement("SELECT DISTINCT sensor FROM runs WHERE sensor IS NOT NULL ORDER BY sensor;"));
    while (query.row()) sensors.push_back(query.column_text(0));
    return sensors;
}

}  // namespace sensorlab
