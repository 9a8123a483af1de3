// The lab's database: every bench's samples, events and runs in SQLite (WAL)
// or PostgreSQL, one transaction a batch, its schema created and migrated
// here. A sample's
// key is its bench, its run's start and its number, so that a message the
// broker delivers twice is stored once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/lab/lab_message.h"
#include "tools/lab/sql_connection.h"

namespace sensorlab {

class Query;

// The schema this collector writes; older databases are migrated to it.
constexpr int SCHEMA_VERSION = 1;

// What a bench's row on the lab's page shows.
struct BenchRow {
    std::string bench, availability, state, sensor, port, verdict, last_seen;
    long long run = 0, sample = -1, missing = 0, outages = 0, malformed = 0;
    std::optional<double> pressure_measured_hpa, temperature_c;
};

// A run as the runs table holds it.
struct RunRow {
    std::string bench, sensor, port, started, ended, verdict, figures;
    long long run = 0;
    std::optional<long long> received, missing;
};

enum class StoreResult { stored, locked, full, failed };

class LabStore {
public:
    // Opens the database --db names (an SQLite file, made when missing, or a
    // postgresql:// URL) and brings its schema up to date; the reason when
    // that cannot be done.
    static outcome::Result<std::unique_ptr<LabStore>> open(const std::string &db);
    ~LabStore();
    LabStore(const LabStore &) = delete;
    LabStore &operator=(const LabStore &) = delete;

    // Stores batch, and the malformed messages counted by bench, in one
    // transaction: all of it or, with the reason in problem, none.
    StoreResult store(const std::vector<LabMessage> &batch, const std::map<std::string, long long> &malformed,
                      const std::string &now, std::string &problem);

    std::vector<BenchRow> benches();
    std::vector<RunRow> runs_of(const std::string &sensor);

private:
    explicit LabStore(std::unique_ptr<SqlConnection> connection);
    outcome::Done script(const std::string &sql);
    outcome::Done migrate();
    // Runs a statement of the transaction being written unless one before
    // it failed: the rows it changed.
    long long write(const Query &query);
    bool failed() const;
    void store_sample(const std::string &bench, const LabSample &sample, const std::string &now);
    void store_event(const std::string &bench, const LabEvent &event, const std::string &now);
    // The start of the bench's latest run of that number; empty when none.
    std::string run_started(const std::string &bench, long long run);
    // A bench's state or availability (sql sets it).
    void store_text(const std::string &bench, const char *sql, const std::string &text, const std::string &now);
    void touch_bench(const std::string &bench, const std::string &now);

    std::unique_ptr<SqlConnection> db_;
    SqlResult failure_;  // the first failure of the transaction being written
};

}  // namespace sensorlab
