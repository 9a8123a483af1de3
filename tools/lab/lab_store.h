// The lab's database: every bench's samples, events and runs in SQLite (WAL,
// one transaction a batch), its schema created and migrated here. A sample's
// key is its bench, its run's start and its number, so that a message the
// broker delivers twice is stored once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/lab/lab_message.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sensorlab {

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
    // Opens (creating) the database at path and brings its schema up to date;
    // nothing, with the reason in problem, when that cannot be done.
    static std::unique_ptr<LabStore> open(const std::string &path, std::string &problem);
    ~LabStore();
    LabStore(const LabStore &) = delete;
    LabStore &operator=(const LabStore &) = delete;

    // Stores batch, and the malformed messages counted by bench, in one
    // transaction: all of it or, with the reason in problem, none.
    StoreResult store(const std::vector<LabMessage> &batch, const std::map<std::string, long long> &malformed,
                      const std::string &now, std::string &problem);

    std::vector<BenchRow> benches();
    std::vector<RunRow> runs_of(const std::string &sensor);
    std::vector<std::string> sensors();

private:
    explicit LabStore(sqlite3 *db) : db_(db) {}
    bool migrate(std::string &problem);
    bool exec(const std::string &sql, std::string &problem);
    sqlite3_stmt *statement(const std::string &sql);
    void store_sample(const std::string &bench, const LabSample &sample, const std::string &now);
    void store_event(const std::string &bench, const LabEvent &event, const std::string &now);
    std::string run_started(const std::string &bench, long long run);
    // A bench's state or availability (sql sets it).
    void store_text(const std::string &bench, const char *sql, const std::string &text, const std::string &now);
    void touch_bench(const std::string &bench, const std::string &now);

    sqlite3 *db_;
    std::map<std::string, sqlite3_stmt *> statements_;
    int error_ = 0;  // the first failure of the transaction being written
};

}  // namespace sensorlab
