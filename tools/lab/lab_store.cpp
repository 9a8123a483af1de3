/*
 * Keeps the lab's tables in step with what the benches publish, and reads them back as rows for
 * the pages. Opening a store connects, then migrates the schema before anyone gets the object.
 * After that, store() takes a batch through one transaction: each message first touches its
 * bench's row, then updates the tables its topic concerns. The statements share failure_: once it
 * holds a failure, the later ones are skipped and the batch is rolled back. Values reach the SQL
 * through Query, which binds them in the order of the question marks.
 */
#include "tools/lab/lab_store.h"

#include <cstdlib>
#include <utility>

namespace sensorlab {
namespace {

// Each step brings the schema from the version before it to its own, in
// both databases' SQL. @FIELDS_KEY@ is the events' fields in their unique
// key: as they are in SQLite, their digest in PostgreSQL (whose index
// entries have a bound that a run's figures would pass).
const std::vector<std::string> MIGRATIONS = {
    // 1: the three tables users query, and the benches the page shows.
    "CREATE TABLE samples (bench TEXT NOT NULL, sensor TEXT, run_started TEXT NOT NULL, sample BIGINT NOT NULL,"
    " received TEXT, pressure_hpa DOUBLE PRECISION, pressure_measured_hpa DOUBLE PRECISION,"
    " temperature_c DOUBLE PRECISION, status TEXT, PRIMARY KEY (bench, run_started, sample));"
    "CREATE INDEX samples_by_sensor ON samples (sensor, run_started);"
    "CREATE TABLE events (bench TEXT NOT NULL, time TEXT, kind TEXT NOT NULL, fields TEXT NOT NULL);"
    "CREATE UNIQUE INDEX events_once ON events (bench, time, kind, @FIELDS_KEY@);"
    "CREATE TABLE runs (bench TEXT NOT NULL, run BIGINT NOT NULL, sensor TEXT, port TEXT, started TEXT NOT NULL,"
    " ended TEXT, received BIGINT, missing BIGINT, verdict TEXT, figures TEXT, PRIMARY KEY (bench, started));"
    "CREATE INDEX runs_by_sensor ON runs (sensor, started);"
    "CREATE TABLE benches (bench TEXT PRIMARY KEY, availability TEXT, state TEXT, sensor TEXT, port TEXT,"
    " run BIGINT, sample BIGINT, pressure_measured_hpa DOUBLE PRECISION, temperature_c DOUBLE PRECISION,"
    " missing BIGINT DEFAULT 0, outages BIGINT DEFAULT 0, verdict TEXT, last_seen TEXT, malformed BIGINT DEFAULT 0);",
};

// Step 0 leads from version 0 to 1, step 1 would lead from 1 to 2, and so on. The text of a step
// must contain the marker, because find would otherwise give npos and replace would throw; only
// its first occurrence is replaced.
std::string migration(std::size_t step, bool postgresql) {
    std::string sql = MIGRATIONS[step];
    const std::string key = "@FIELDS_KEY@";
    sql.replace(sql.find(key), key.size(), postgresql ? "md5(fields)" : "fields");
    return sql;
}

}  // namespace

// A statement's values bound in order, run on the connection.
class Query {
public:
    // Holds the connection by reference, so a Query must not outlive it. The binding calls return
    // the Query itself and can be chained, one for each question mark from left to right.
    Query(SqlConnection &connection, const char *sql) : connection_(connection), sql_(sql) {}

    Query &text(const std::string &value) {
        SqlValue bound;
        bound.kind = SqlValue::Kind::text;
        bound.text = value;
        values_.push_back(std::move(bound));
        return *this;
    }
    // An empty text as NULL.
    Query &text_or_null(const std::string &value) { return value.empty() ? null() : text(value); }
    Query &integer(long long value) {
        SqlValue bound;
        bound.kind = SqlValue::Kind::integer;
        bound.integer = value;
        values_.push_back(bound);
        return *this;
    }
    Query &integer_or_null(const std::optional<long long> &value) { return value ? integer(*value) : null(); }
    Query &real(double value) {
        SqlValue bound;
        bound.kind = SqlValue::Kind::real;
        bound.real = value;
        values_.push_back(bound);
        return *this;
    }
    // A default SqlValue is what gets bound as NULL.
    Query &null() {
        values_.emplace_back();
        return *this;
    }
    SqlResult run() const { return connection_.run(sql_, values_); }

private:
    SqlConnection &connection_;
    std::string sql_;
    std::vector<SqlValue> values_;
};

namespace {

// NULL reads as an empty text, the reverse of text_or_null, so callers cannot tell the two apart.
std::string text_at(const SqlRow &row, std::size_t column) { return row[column].value_or(""); }
// Columns arrive as text. NULL stays nothing, so that each caller can choose its own default, such
// as 0 for a run and -1 for a sample.
std::optional<long long> integer_at(const SqlRow &row, std::size_t column) {
    if (!row[column]) return std::nullopt;
    return std::atoll(row[column]->c_str());
}
std::optional<double> real_at(const SqlRow &row, std::size_t column) {
    if (!row[column]) return std::nullopt;
    return std::atof(row[column]->c_str());
}

// Locked and full keep results of their own so that the caller can tell them from other failures,
// which all become failed.
StoreResult result_of(SqlFailure failure) {
    switch (failure) {
    case SqlFailure::none: return StoreResult::stored;
    case SqlFailure::locked: return StoreResult::locked;
    case SqlFailure::full: return StoreResult::full;
    default: return StoreResult::failed;
    }
}

}  // namespace

outcome::Result<std::unique_ptr<LabStore>> LabStore::open(const std::string &db) {
    outcome::Result<std::unique_ptr<SqlConnection>> connection = names_postgresql(db) ? open_postgresql(db) : open_sqlite(db);
    // A URL may hold a password: the database is named by its kind alone then.
    std::string shown = names_postgresql(db) ? "the PostgreSQL database" : "the database " + db;
    if (!connection) return outcome::failure("cannot open " + shown + ": " + connection.reason());
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<LabStore> opened(new LabStore(std::move(*connection)));
    outcome::Done migrated = opened->migrate();
    if (!migrated) return outcome::failure("cannot use " + shown + ": " + migrated.reason());
    return opened;
}

LabStore::LabStore(std::unique_ptr<SqlConnection> connection) : db_(std::move(connection)) {}
LabStore::~LabStore() = default;

// Keeps only the reason of a failure. store() calls db_->script directly instead, because it also
// needs the kind of failure for result_of.
outcome::Done LabStore::script(const std::string &sql) {
    SqlResult result = db_->script(sql);
    if (result.failure == SqlFailure::none) return {};
    return outcome::failure(result.problem);
}

outcome::Done LabStore::migrate() {
    outcome::Done done = script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);");
    // If the transaction cannot begin there is nothing to roll back, so the failure is returned
    // directly; from here on, failures before the commit go through rolled_back.
    if (done) done = script(db_->begin_writing());
    if (!done) return done;
    // A step that fails takes the transaction back; what the rollback says is not the reason.
    auto rolled_back = [this](outcome::Done failed) {
        static_cast<void>(script("ROLLBACK;"));
        return failed;
    };
    SqlResult found = Query(*db_, "SELECT max(version) FROM schema_version;").run();
    if (found.failure != SqlFailure::none) return rolled_back(outcome::failure(found.problem));
    // max() over an empty table still gives one row, holding NULL, so a new database counts as
    // version 0 and gets every step.
    int version = found.rows.empty() ? 0 : static_cast<int>(integer_at(found.rows[0], 0).value_or(0));
    // A schema from a newer collector is refused before anything in it is changed, since its
    // tables may not fit the statements here.
    if (version > SCHEMA_VERSION)
        return rolled_back(outcome::failure("its schema is version " + std::to_string(version) +
                                            ", newer than this collector's " + std::to_string(SCHEMA_VERSION)));
    // With SCHEMA_VERSION 1, a database at version 0 runs step 0 and one at version 1 runs none.
    // SCHEMA_VERSION must not exceed the number of entries in MIGRATIONS, or the index runs past
    // its end; a new step means a new entry and a raised version together.
    for (int step = version; step < SCHEMA_VERSION; step++) {
        done = script(migration(static_cast<std::size_t>(step), db_->is_postgresql()));
        if (!done) return rolled_back(done);
    }
    // Replaces whatever rows there are with one. It belongs to the same transaction as the steps,
    // so the recorded version and the tables change together.
    if (version < SCHEMA_VERSION) {
        done = script("DELETE FROM schema_version; INSERT INTO schema_version VALUES (" + std::to_string(SCHEMA_VERSION) +
                      ");");
        if (!done) return rolled_back(done);
    }
    // Needed even when no step ran, to end the transaction begun above.
    return script("COMMIT;");
}

// Returns 0 both when the statement changed no row and when it, or one before it, failed. Callers
// that stop on 0 therefore stop in either case, and store() finds the failure afterwards in
// failure_, which keeps the first one.
long long LabStore::write(const Query &query) {
    if (failure_.failure != SqlFailure::none) return 0;
    SqlResult result = query.run();
    if (result.failure != SqlFailure::none) {
        failure_ = std::move(result);
        return 0;
    }
    return result.changed;
}

bool LabStore::failed() const { return failure_.failure != SqlFailure::none; }

StoreResult LabStore::store(const std::vector<LabMessage> &batch, const std::map<std::string, long long> &malformed,
                            const std::string &now, std::string &problem) {
    // Clears what an earlier batch left behind; with an old failure still in place, write() would
    // skip every statement of this one.
    failure_ = SqlResult();
    failure_ = db_->script(db_->begin_writing());
    if (failed()) {
        problem = failure_.problem;
        return result_of(failure_.failure);
    }
    // The loop does not stop at a failure. The remaining messages pass through without running any
    // SQL, as write() and run_started() both check for one first.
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
    // A bench known only by malformed messages gets its row from touch_bench, with the count at
    // its default of 0, so 3 malformed messages leave it at 3. The counts are added up, so the
    // caller passes only those not stored before.
    for (const auto &count : malformed) {
        touch_bench(count.first, now);
        write(Query(*db_, "UPDATE benches SET malformed = malformed + ? WHERE bench = ?;")
                  .integer(count.second)
                  .text(count.first));
    }
    if (!failed()) {
        // A commit that fails counts as the batch's failure, and the caller gets its reason like
        // that of any other statement.
        SqlResult committed = db_->script("COMMIT;");
        if (committed.failure != SqlFailure::none) failure_ = committed;
    }
    if (failed()) {
        // The reason is taken from failure_, and the result of the rollback is dropped, so it
        // cannot replace the cause of the trouble.
        problem = failure_.problem;
        db_->script("ROLLBACK;");
        return result_of(failure_.failure);
    }
    return StoreResult::stored;
}

// sql must have two question marks, the new text first and the bench second. The text is bound as
// it is, so an empty state is stored as empty and not as NULL.
void LabStore::store_text(const std::string &bench, const char *sql, const std::string &text,
                          const std::string &now) {
    touch_bench(bench, now);
    write(Query(*db_, sql).text(text).text(bench));
}

// Has to come before any UPDATE of benches: an UPDATE for a bench without a row changes nothing
// and reports no error. A new row starts with its counters at 0 through the column defaults. As
// callers touch the bench before they look for duplicates, a repeated message still moves
// last_seen.
void LabStore::touch_bench(const std::string &bench, const std::string &now) {
    write(Query(*db_, "INSERT INTO benches (bench, last_seen) VALUES (?, ?)"
                      " ON CONFLICT (bench) DO UPDATE SET last_seen = excluded.last_seen;")
              .text(bench)
              .text(now));
}

// A bench may use a run number again, since runs are keyed by bench and start, so the latest start
// wins. Starts are compared as text, which follows time as long as they share one ISO 8601 form.
// This query does not go through write(), so it checks and records failures itself.
std::string LabStore::run_started(const std::string &bench, long long run) {
    if (failed()) return {};
    SqlResult found =
        Query(*db_, "SELECT started FROM runs WHERE bench = ? AND run = ? ORDER BY started DESC LIMIT 1;")
            .text(bench)
            .integer(run)
            .run();
    if (found.failure != SqlFailure::none) {
        failure_ = std::move(found);
        return {};
    }
    return found.rows.empty() ? std::string() : text_at(found.rows[0], 0);
}

void LabStore::store_sample(const std::string &bench, const LabSample &sample, const std::string &now) {
    touch_bench(bench, now);
    std::string started = run_started(bench, sample.run);
    // run_started gives an empty text for a failed query as well as for an unknown run; only the
    // unknown run may go on to get a row below.
    if (failed()) return;
    if (started.empty()) {
        // A run whose start was not heard of (its event lost, or the collector's
        // database newer than the run): it starts at its first sample known.
        started = sample.received.empty() ? now : sample.received;
        // The row lets later samples find the same start. If sample 57 is the first known and was
        // received at 10:05, the run starts at 10:05; sample 58 then finds that start and joins
        // the run instead of opening another.
        write(Query(*db_, "INSERT INTO runs (bench, run, sensor, port, started) VALUES (?, ?, ?, ?, ?)"
                          " ON CONFLICT DO NOTHING;")
                  .text(bench)
                  .integer(sample.run)
                  .text_or_null(sample.sensor)
                  .text_or_null(sample.port)
                  .text(started));
    }
    // The conflict is on bench, run start and sample number, so write() gives 1 for a new sample
    // and 0 for one already there. The row that was stored first is left unchanged.
    long long stored = write(Query(*db_, "INSERT INTO samples (bench, sensor, run_started, sample, received,"
                                         " pressure_hpa, pressure_measured_hpa, temperature_c, status)"
                                         " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING;")
                                 .text(bench)
                                 .text_or_null(sample.sensor)
                                 .text(started)
                                 .integer(sample.sample)
                                 .text_or_null(sample.received)
                                 .real(sample.pressure_hpa)
                                 .real(sample.pressure_measured_hpa)
                                 .real(sample.temperature_c)
                                 .text(sample.status));
    // A second copy of a sample changes nothing more.
    if (stored == 0) return;
    // Reached only for a newly stored sample, so the page is not set back by a repeat: if sample
    // 10 is delivered again after 12, the bench still shows 12.
    write(Query(*db_, "UPDATE benches SET sensor = ?, port = ?, run = ?, sample = ?,"
                      " pressure_measured_hpa = ?, temperature_c = ? WHERE bench = ?;")
              .text_or_null(sample.sensor)
              .text_or_null(sample.port)
              .integer(sample.run)
              .integer(sample.sample)
              .real(sample.pressure_measured_hpa)
              .real(sample.temperature_c)
              .text(bench));
}

void LabStore::store_event(const std::string &bench, const LabEvent &event, const std::string &now) {
    touch_bench(bench, now);
    // The fields are part of the unique key, so two events of the same kind and time but with
    // different fields are both kept.
    long long stored = write(Query(*db_, "INSERT INTO events (bench, time, kind, fields) VALUES (?, ?, ?, ?)"
                                         " ON CONFLICT DO NOTHING;")
                                 .text(bench)
                                 .text_or_null(event.time)
                                 .text(event.kind)
                                 .text(event.fields));
    // A second copy of an event changes nothing more.
    if (stored == 0) return;
    // A run-started, run-ended or limit-failed event without an integer run matches no branch
    // below: it is kept in events but changes neither runs nor the bench's figures.
    auto run = field_integer(event.fields, "run");
    if (event.kind == "run-started" && run) {
        std::string started = event.time.empty() ? now : event.time;
        std::string sensor = field_text(event.fields, "rom"), port = field_text(event.fields, "port");
        // If a run with this bench and start is already there, it keeps its row as it is.
        write(Query(*db_, "INSERT INTO runs (bench, run, sensor, port, started) VALUES (?, ?, ?, ?, ?)"
                          " ON CONFLICT DO NOTHING;")
                  .text(bench)
                  .integer(*run)
                  .text_or_null(sensor)
                  .text_or_null(port)
                  .text(started));
        // The counters and the verdict on the bench's row belong to its current run, so a new run
        // resets them. The sample becomes NULL, which benches() reads as -1 and the page leaves
        // blank; pressure and temperature keep their last values until the next sample.
        write(Query(*db_, "UPDATE benches SET run = ?, sample = NULL, sensor = ?, port = ?, missing = 0,"
                          " outages = 0, verdict = NULL WHERE bench = ?;")
                  .integer(*run)
                  .text_or_null(sensor)
                  .text_or_null(port)
                  .text(bench));
    } else if (event.kind == "samples-missing") {
        // Adds to the count instead of setting it: 3 missing and an event with count 2 give 5.
        // This is why a copy turned away by the events key must return before it gets here. An
        // event without a count adds 0.
        write(Query(*db_, "UPDATE benches SET missing = missing + ? WHERE bench = ?;")
                  .integer(field_integer(event.fields, "count").value_or(0))
                  .text(bench));
    } else if (event.kind == "adapter-lost") {
        write(Query(*db_, "UPDATE benches SET outages = outages + 1 WHERE bench = ?;").text(bench));
    } else if (event.kind == "run-ended" && run) {
        // The end given in the fields is preferred to the time of the event, which serves when the
        // fields have none.
        std::string ended = field_text(event.fields, "ended");
        std::string started = run_started(bench, *run);
        // An event without a verdict binds NULL, and coalesce then keeps the one already there,
        // such as the 'failed' set by an earlier limit-failed. The whole fields are kept as the
        // run's figures. This is an UPDATE only, so the end of a run that was never recorded
        // creates no row.
        write(Query(*db_, "UPDATE runs SET ended = ?, received = ?, missing = ?, figures = ?,"
                          " verdict = coalesce(?, verdict) WHERE bench = ? AND started = ?;")
                  .text_or_null(ended.empty() ? event.time : ended)
                  .integer_or_null(field_integer(event.fields, "received"))
                  .integer_or_null(field_integer(event.fields, "missing"))
                  .text(event.fields)
                  .text_or_null(field_text(event.fields, "verdict"))
                  .text(bench)
                  .text(started));
    } else if (event.kind == "limit-failed" && run) {
        std::string started = run_started(bench, *run);
        write(Query(*db_, "UPDATE runs SET verdict = 'failed' WHERE bench = ? AND started = ?;")
                  .text(bench)
                  .text(started));
        // The bench's own verdict stays 'failed' until its next run-started event clears it; the
        // run's row keeps its verdict beyond that.
        write(Query(*db_, "UPDATE benches SET verdict = 'failed' WHERE bench = ?;").text(bench));
    }
}

std::vector<BenchRow> LabStore::benches() {
    std::vector<BenchRow> rows;
    // The numbers passed to text_at, integer_at and real_at below are positions in this list, so a
    // column added or moved here must be moved there too.
    SqlResult found = Query(*db_, "SELECT bench, availability, state, sensor, port, verdict, last_seen, run, sample,"
                                  " missing, outages, malformed, pressure_measured_hpa, temperature_c"
                                  " FROM benches ORDER BY bench;")
                          .run();
    for (const SqlRow &row : found.rows) {
        BenchRow bench;
        bench.bench = text_at(row, 0);
        bench.availability = text_at(row, 1);
        bench.state = text_at(row, 2);
        bench.sensor = text_at(row, 3);
        bench.port = text_at(row, 4);
        bench.verdict = text_at(row, 5);
        bench.last_seen = text_at(row, 6);
        bench.run = integer_at(row, 7).value_or(0);
        // 0 is a valid sample number, so a missing one has to be -1.
        bench.sample = integer_at(row, 8).value_or(-1);
        bench.missing = integer_at(row, 9).value_or(0);
        bench.outages = integer_at(row, 10).value_or(0);
        bench.malformed = integer_at(row, 11).value_or(0);
        // Stays optional, so that a bench without a sample yet shows a blank instead of 0.00.
        bench.pressure_measured_hpa = real_at(row, 12);
        bench.temperature_c = real_at(row, 13);
        rows.push_back(std::move(bench));
    }
    return rows;
}

std::vector<RunRow> LabStore::runs_of(const std::string &sensor) {
    std::vector<RunRow> rows;
    // Runs stored without a sensor hold NULL there, which = does not match, so they appear on no
    // sensor's page. Runs come oldest first, and the bench settles the order of equal starts.
    SqlResult found = Query(*db_, "SELECT bench, run, sensor, port, started, ended, received, missing, verdict,"
                                  " figures FROM runs WHERE sensor = ? ORDER BY started, bench;")
                          .text(sensor)
                          .run();
    for (const SqlRow &row : found.rows) {
        RunRow run;
        run.bench = text_at(row, 0);
        run.run = integer_at(row, 1).value_or(0);
        run.sensor = text_at(row, 2);
        run.port = text_at(row, 3);
        run.started = text_at(row, 4);
        // Empty while the run has no recorded end, which sensor_page shows as "running".
        run.ended = text_at(row, 5);
        // Both counts stay without a value until a run-ended event brings them, so the page can
        // leave them blank rather than claim 0.
        run.received = integer_at(row, 6);
        run.missing = integer_at(row, 7);
        run.verdict = text_at(row, 8);
        run.figures = text_at(row, 9);
        rows.push_back(std::move(run));
    }
    return rows;
}

}  // namespace sensorlab
