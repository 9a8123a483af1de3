// The built sensortest-lab on a real mosquitto, collecting three benches:
// each a whole logging run of the real program on the simulated network (in
// virtual time) followed by the real sensortest-log --follow --mqtt under a
// bench name of its own. Every sample of each bench's table is in the
// database exactly once across a broker restart and a collector stopped
// while a bench publishes; a second copy and malformed messages; the runs;
// the pages in headless Chromium; a sensor's history; command lines that
// are wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/lab/postgres_server.h"
#include "tests/log/browser.h"
#include "tests/log/publishing_test.h"
#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tests/support/child_process.h"
#include "tests/support/small_file_system.h"
#include "tests/support/program_runner.h"
#include "tests/support/text.h"

namespace {

using namespace mqtttest;
using namespace logtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto GENEROUS = 120s;
const std::string PREFIX = "lab";
const std::string SENSOR_A = "82060504030201A2";
const std::string SENSOR_B = "3A0D0C0B0A0908A2";

// One whole logging run of sensor rom (given as the description writes it), then the end.
std::string network(const std::string &rom, int seed) {
    return "[sim]\ntime = \"virtual\"\nexit_after_openings = 4\n\n[[adapter]]\nport = 3\n\n[[adapter.device]]\n"
           "rom = \"" +
           rom + "\"\npressure_swing = 250\nswing_period_s = 36000\npressure_noise = 12\nseed = " +
           std::to_string(seed) + "\n";
}

// A sample as the table and the database both give it.
struct Row {
    long long sample;
    double pressure_hpa, temperature_c;
    bool operator<(const Row &other) const { return sample < other.sample; }
};

// The database as a user's query reads it.
class Database {
public:
    explicit Database(const std::string &path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
    ~Database() { sqlite3_close(db_); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Every row of sql, its columns as texts.
    std::vector<std::vector<std::string>> rows(const std::string &sql) const {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); i++) {
                const unsigned char *text = sqlite3_column_text(statement, i);
                row.push_back(text ? reinterpret_cast<const char *>(text) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }
    // The first column of the first row as a number; -1 when there is none, or NULL.
    long long count(const std::string &sql) const {
        auto found = rows(sql);
        return found.empty() || found[0][0] == "NULL" ? -1 : std::atoll(found[0][0].c_str());
    }

private:
    sqlite3 *db_ = nullptr;
};

struct CollectorTest : PublishingTest {
    CollectorTest() : PublishingTest({PREFIX, true, false}) {}
    std::string db = dir + "/lab.sqlite";
    std::string out = dir + "/pages";
    ChildProcess collector;

    void SetUp() override {
        ASSERT_EQ(system(("mkdir -p " + out).c_str()), 0);
        PublishingTest::SetUp();
    }

    // Starts the collector and waits until its subscriptions are granted.
    void start_collector() {
        Command command;
        command.words = {build_path(SENSORTEST_LAB), "--mqtt", broker.url(PREFIX), "--db", db, "--out", out};
        command.err = Sink::pipe();
        ASSERT_TRUE(collector.start(command));
        collector.read_until(Clock::now() + GENEROUS,
                             [&] { return collector.err().find("collecting every bench") != std::string::npos; });
        ASSERT_NE(collector.err().find("collecting every bench under lab from"), std::string::npos) << collector.err();
    }

    // A whole run of the program on the sensor rom, followed and published
    // as bench; its table's samples, as the follower printed them.
    std::vector<Row> publish_bench(const std::string &bench, const std::string &rom, int seed) {
        ProgramOptions options;
        options.config = network(rom, seed);
        ProgramRun program = run_program(options);
        EXPECT_EQ(program.exit_code, 0) << program.err;
        Command follow;
        follow.words = {build_path(SENSORTEST_LOG), "--follow", "--json", "--mqtt", broker.url(PREFIX + "/" + bench),
                        "-"};
        follow.input = program.out;
        ToolRun followed = run_to_end(follow);
        EXPECT_EQ(followed.exit_code, 0) << followed.err;
        EXPECT_EQ(followed.err.find("mqtt:"), std::string::npos) << followed.err;
        std::vector<Row> rows;
        for (const std::string &line : whole_lines_of(followed.out)) {
            json sample = json::parse(line);
            rows.push_back({sample["sample"].get<long long>(), sample["pressure_hpa"].get<double>(),
                            sample["temperature_c"].get<double>()});
        }
        return rows;
    }

    std::vector<Row> stored(const std::string &bench) const {
        Database database(db);
        std::vector<Row> rows;
        for (const auto &row : database.rows("SELECT sample, pressure_hpa, temperature_c, pressure_measured_hpa"
                                             " FROM samples WHERE bench = '" +
                                             bench + "' ORDER BY sample")) {
            rows.push_back({std::stoll(row[0]), std::stod(row[1]), std::stod(row[2])});
            EXPECT_NEAR(std::stod(row[3]), std::stod(row[1]) - 37.84, 1e-9) << "sample " << row[0];
        }
        return rows;
    }

    // The first column of the first row of sql, as a number.
    virtual long long count(const std::string &sql) const { return Database(db).count(sql); }
    long long samples_stored() const { return count("SELECT count(*) FROM samples"); }
};

void expect_same(const std::vector<Row> &published, const std::vector<Row> &stored) {
    ASSERT_EQ(published.size(), 2000u);
    ASSERT_EQ(stored.size(), published.size());
    for (std::size_t i = 0; i < published.size(); i++) {
        SCOPED_TRACE("sample " + std::to_string(published[i].sample));
        EXPECT_EQ(stored[i].sample, published[i].sample);
        EXPECT_DOUBLE_EQ(stored[i].pressure_hpa, published[i].pressure_hpa);
        EXPECT_DOUBLE_EQ(stored[i].temperature_c, published[i].temperature_c);
    }
}

TEST_F(CollectorTest, EverySampleOfThreeBenchesIsStoredOnceAcrossABrokerAndACollectorRestart) {
    ASSERT_NO_FATAL_FAILURE(start_collector());
    std::map<std::string, std::vector<Row>> published;
    published["bench-1"] = publish_bench("bench-1", "A2 01 02 03 04 05 06 82", 1);
    ASSERT_TRUE(wait_until([&] { return samples_stored() == 2000; })) << samples_stored();

    // The broker goes and comes back: named once, and reached again.
    broker.stop();
    ASSERT_TRUE(broker.start()) << broker.log();
    collector.read_until(Clock::now() + GENEROUS,
                         [&] { return collector.err().find("is reached again") != std::string::npos; });
    EXPECT_NE(collector.err().find("mqtt: cannot reach the broker"), std::string::npos) << collector.err();
    EXPECT_NE(collector.err().find("is reached again"), std::string::npos) << collector.err();

    // The collector stops while bench-2 publishes its run, and the broker restarts
    // meanwhile: the run waits in the collector's session on the broker.
    EXPECT_EQ(collector.stop(SIGTERM), 0) << collector.err();
    published["bench-2"] = publish_bench("bench-2", "A2 08 09 0A 0B 0C 0D 3A", 2);
    broker.stop();
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_NO_FATAL_FAILURE(start_collector());
    published["bench-3"] = publish_bench("bench-3", "A2 01 02 03 04 05 06 82", 3);
    ASSERT_TRUE(wait_until([&] { return samples_stored() == 6000; })) << samples_stored() << collector.err();

    // A second copy of a sample (as QoS 1 may deliver) is stored once.
    ASSERT_TRUE(publish(broker, "lab/bench-1/sample",
                        R"({"received":null,"run":1,"sample":5,"pressure_hpa":1.0,"temperature_c":2.0,"status":"",)"
                        R"("rom":"82060504030201A2","port":"com3"})"));
    ASSERT_TRUE(publish(broker, "lab/bench-1/state", "ended"));
    std::this_thread::sleep_for(500ms);
    for (const auto &bench : published) {
        SCOPED_TRACE(bench.first);
        expect_same(bench.second, stored(bench.first));
    }

    Database database(db);
    auto runs = database.rows("SELECT bench, sensor, port, run, received, missing, ended IS NOT NULL, started < ended"
                              " FROM runs ORDER BY bench");
    ASSERT_EQ(runs.size(), 3u);
    const std::vector<std::string> sensors = {SENSOR_A, SENSOR_B, SENSOR_A};
    for (std::size_t i = 0; i < runs.size(); i++) {
        EXPECT_EQ(runs[i], (std::vector<std::string>{"bench-" + std::to_string(i + 1), sensors[i], "com3", "1", "2000",
                                                     "0", "1", "1"}));
    }
    // Each run's samples carry its start, and its events their fields as JSON.
    EXPECT_EQ(database.count("SELECT count(*) FROM samples s JOIN runs r ON s.bench = r.bench AND "
                             "s.run_started = r.started AND s.sensor = r.sensor"),
              6000);
    EXPECT_EQ(database.count("SELECT count(*) FROM events WHERE kind = 'run-ended' AND "
                             "json_extract(fields, '$.received') = 2000"),
              3);
    EXPECT_EQ(database.count("SELECT count(*) FROM benches WHERE state = 'ended' AND sample = 1999"), 3);

    // The lab's page names the three benches and their states; a sensor's page its runs on two benches.
    if (chromium_path().empty()) GTEST_SKIP() << "Chromium is not installed: the pages were not looked at";
    ASSERT_TRUE(wait_until([&] {
        return read_file(out + "/index.html").find("bench-3") != std::string::npos &&
               read_file(out + "/sensor-" + SENSOR_A + ".html").find("bench-3") != std::string::npos;
    }));
    std::string index = page_dom(out + "/index.html");
    // Each follower has ended: it has left the broker, and its run has ended.
    for (const char *bench : {"bench-1", "bench-2", "bench-3"})
        EXPECT_NE(index.find(std::string("<td>") + bench + "</td><td>offline</td><td>ended</td>"), std::string::npos)
            << index;
    EXPECT_NE(index.find("1999 of 1999"), std::string::npos) << index;
    std::string sensor = page_dom(out + "/sensor-" + SENSOR_A + ".html");
    EXPECT_NE(sensor.find("<td>bench-1</td><td>1</td><td>com3</td>"), std::string::npos) << sensor;
    EXPECT_NE(sensor.find("<td>bench-3</td><td>1</td><td>com3</td>"), std::string::npos) << sensor;
    EXPECT_EQ(sensor.find("bench-2"), std::string::npos) << sensor;
}

TEST_F(CollectorTest, AMalformedMessageIsCountedNamedOnceForItsBenchAndNotStored) {
    ASSERT_NO_FATAL_FAILURE(start_collector());
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(publish(broker, "lab/bench-9/sample", R"({"run":1,"sample":3,"pressure_hpa":1051.1)"));
    ASSERT_TRUE(publish(broker, "lab/bench-8/event", R"({"time":null})"));
    ASSERT_TRUE(wait_until([&] {
        return Database(db).count("SELECT sum(malformed) FROM benches") == 4;
    }));
    collector.read_until(Clock::now() + 1s);
    const std::string &err = collector.err();
    auto named = [&](const std::string &text) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = err.find(text, at)) != std::string::npos; at++) count++;
        return count;
    };
    EXPECT_EQ(named("bench bench-9: a malformed message was not stored (a sample that is not a JSON object)"), 1u)
        << err;
    EXPECT_EQ(named("bench bench-8: a malformed message was not stored (an event without its kind)"), 1u) << err;
    Database database(db);
    EXPECT_EQ(database.count("SELECT count(*) FROM samples"), 0);
    EXPECT_EQ(database.count("SELECT count(*) FROM events"), 0);
    EXPECT_EQ(database.count("SELECT malformed FROM benches WHERE bench = 'bench-9'"), 3);
}

TEST_F(CollectorTest, ASensorsHistoryListsItsRunsOnEveryBenchAsATableAndAsJsonLines) {
    ASSERT_NO_FATAL_FAILURE(start_collector());
    publish_bench("bench-1", "A2 01 02 03 04 05 06 82", 1);
    publish_bench("bench-2", "A2 08 09 0A 0B 0C 0D 3A", 2);
    publish_bench("bench-3", "A2 01 02 03 04 05 06 82", 3);
    ASSERT_TRUE(wait_until([&] { return Database(db).count("SELECT count(*) FROM runs WHERE ended IS NOT NULL") == 3; }));

    Command history;
    history.words = {build_path(SENSORTEST_LAB), "--history", SENSOR_A, "--db", db};
    ToolRun table = run_to_end(history);
    ASSERT_EQ(table.exit_code, 0) << table.err;
    auto lines = whole_lines_of(table.out);
    ASSERT_EQ(lines.size(), 3u) << table.out;
    EXPECT_EQ(lines[0].rfind("started", 0), 0u) << lines[0];
    for (const std::string &column : {"ended", "bench", "run", "port", "received", "missing", "verdict"})
        EXPECT_NE(lines[0].find(column), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("bench-1  1    com3  2000      0        no limit failed"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("bench-3"), std::string::npos) << lines[2];

    history.words.push_back("--json");
    ToolRun json_lines = run_to_end(history);
    ASSERT_EQ(json_lines.exit_code, 0) << json_lines.err;
    auto objects = whole_lines_of(json_lines.out);
    ASSERT_EQ(objects.size(), 2u) << json_lines.out;
    std::vector<std::string> benches;
    for (const std::string &line : objects) {
        json run = json::parse(line);
        benches.push_back(run["bench"].get<std::string>());
        EXPECT_EQ(run["sensor"], SENSOR_A);
        EXPECT_EQ(run["received"], 2000);
        EXPECT_EQ(run["missing"], 0);
        EXPECT_EQ(run["figures"]["longest_stretch"], 2000);
    }
    EXPECT_EQ(benches, (std::vector<std::string>{"bench-1", "bench-3"}));
}

TEST_F(CollectorTest, ALockedDatabaseIsNamedOnThePageAndEverySampleIsStoredOnceItIsFree) {
    ASSERT_NO_FATAL_FAILURE(start_collector());
    // Another program holds the database's write lock while a bench publishes its run.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<Row> published = publish_bench("bench-1", "A2 01 02 03 04 05 06 82", 1);
    collector.read_until(Clock::now() + GENEROUS,
                         [&] { return collector.err().find("locked") != std::string::npos; });
    EXPECT_NE(collector.err().find("sensortest-lab: the database is locked by another program"), std::string::npos)
        << collector.err();
    ASSERT_TRUE(wait_until([&] { return read_file(out + "/index.html").find("locked") != std::string::npos; }));
    EXPECT_NE(read_file(out + "/index.html").find("<p class=\"trouble\">the database is locked"), std::string::npos);

    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(wait_until([&] { return samples_stored() == 2000; })) << samples_stored() << collector.err();
    collector.read_until(Clock::now() + GENEROUS,
                         [&] { return collector.err().find("written again") != std::string::npos; });
    EXPECT_NE(collector.err().find("sensortest-lab: the database is written again"), std::string::npos)
        << collector.err();
    expect_same(published, stored("bench-1"));
    ASSERT_TRUE(wait_until([&] { return read_file(out + "/index.html").find("locked") == std::string::npos; }));
}


struct FullDiskTest : CollectorTest {
    void SetUp() override {
        std::string folder = dir + "/db";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::string refused = mount_small_file_system(folder);
        if (!refused.empty()) GTEST_SKIP() << "a full file system cannot be made here: " << refused;
        db = folder + "/lab.sqlite";
        CollectorTest::SetUp();
    }
};

TEST_F(FullDiskTest, AFullDiskIsNamedOnThePageAndEverySampleIsStoredOnceThereIsRoom) {
    ASSERT_NO_FATAL_FAILURE(start_collector());
    std::string filler = fill_file_system(dir + "/db");
    std::vector<Row> published = publish_bench("bench-1", "A2 01 02 03 04 05 06 82", 1);
    collector.read_until(Clock::now() + GENEROUS,
                         [&] { return collector.err().find("full") != std::string::npos; });
    EXPECT_NE(collector.err().find("sensortest-lab: the disk of the database is full"), std::string::npos)
        << collector.err();
    ASSERT_TRUE(wait_until([&] { return read_file(out + "/index.html").find("full") != std::string::npos; }));
    EXPECT_NE(read_file(out + "/index.html").find("<p class=\"trouble\">the disk of the database is full"),
              std::string::npos);

    ASSERT_EQ(unlink(filler.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return samples_stored() == 2000; })) << samples_stored() << collector.err();
    expect_same(published, stored("bench-1"));
}

// The same collector on a real PostgreSQL server of the test's own.
struct PostgresTest : CollectorTest {
    labtest::PostgresServer server;

    void SetUp() override {
        std::string refused = server.start();
        if (!refused.empty()) GTEST_SKIP() << "no PostgreSQL server can start here: " << refused;
        db = server.url();
        CollectorTest::SetUp();
    }

    long long count(const std::string &sql) const override {
        PGconn *connection = PQconnectdb(db.c_str());
        long long value = -1;
        PGresult *answer = PQexec(connection, sql.c_str());
        if (PQresultStatus(answer) == PGRES_TUPLES_OK && PQntuples(answer) > 0 && !PQgetisnull(answer, 0, 0))
            value = std::atoll(PQgetvalue(answer, 0, 0));
        PQclear(answer);
        PQfinish(connection);
        return value;
    }
};

TEST_F(PostgresTest, EverySampleIsStoredOnceAcrossACollectorRestartAndTheHistoryReadsTheRuns) {
    ASSERT_NO_FATAL_FAILURE(start_collector());
    std::vector<Row> first = publish_bench("bench-1", "A2 01 02 03 04 05 06 82", 1);
    ASSERT_TRUE(wait_until([&] { return samples_stored() == 2000; })) << samples_stored() << collector.err();
    EXPECT_EQ(collector.stop(SIGTERM), 0) << collector.err();
    std::vector<Row> second = publish_bench("bench-2", "A2 01 02 03 04 05 06 82", 2);
    ASSERT_NO_FATAL_FAILURE(start_collector());
    ASSERT_TRUE(wait_until([&] { return samples_stored() == 4000; })) << samples_stored() << collector.err();
    ASSERT_TRUE(publish(broker, "lab/bench-1/sample",
                        R"({"received":null,"run":1,"sample":5,"pressure_hpa":1.0,"temperature_c":2.0,"status":"",)"
                        R"("rom":"82060504030201A2","port":"com3"})"));
    ASSERT_TRUE(publish(broker, "lab/bench-1/state", "ended"));
    ASSERT_TRUE(wait_until([&] { return count("SELECT count(*) FROM benches WHERE state = 'ended'") == 2; }));

    for (const auto &bench : {std::make_pair("bench-1", &first), std::make_pair("bench-2", &second)}) {
        SCOPED_TRACE(bench.first);
        std::string where = " FROM samples WHERE bench = '" + std::string(bench.first) + "'";
        EXPECT_EQ(count("SELECT count(DISTINCT sample)" + where + " AND sample BETWEEN 0 AND 1999"), 2000);
        // The values as published, to the last digit, and the measured pressure beside them.
        const Row &last = bench.second->back();
        EXPECT_EQ(count("SELECT count(*)" + where + " AND sample = 1999 AND pressure_hpa = " +
                        std::to_string(last.pressure_hpa) + " AND temperature_c = " +
                        std::to_string(last.temperature_c) +
                        " AND abs(pressure_measured_hpa - (pressure_hpa - 37.84)) < 1e-9"),
                  1);
    }
    EXPECT_EQ(count("SELECT count(*) FROM samples s JOIN runs r ON s.bench = r.bench AND s.run_started = r.started"),
              4000);
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind = 'run-ended'"), 2);
    EXPECT_EQ(count("SELECT max(version) FROM schema_version"), 1);

    Command history;
    history.words = {build_path(SENSORTEST_LAB), "--history", SENSOR_A, "--db", db, "--json"};
    ToolRun runs = run_to_end(history);
    ASSERT_EQ(runs.exit_code, 0) << runs.err;
    auto lines = whole_lines_of(runs.out);
    ASSERT_EQ(lines.size(), 2u) << runs.out;
    for (std::size_t i = 0; i < lines.size(); i++) {
        json run = json::parse(lines[i]);
        EXPECT_EQ(run["bench"], "bench-" + std::to_string(i + 1));
        EXPECT_EQ(run["received"], 2000);
        EXPECT_EQ(run["figures"]["longest_stretch"], 2000);
    }
}

TEST(LabCommandLine, WhatIsWrongIsOneLineThatPointsToTheHelp) {
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    const Case cases[] = {
        {{"--mqtt", "mqtt://127.0.0.1/lab"}, "--db is required"},
        {{"--db", "x.sqlite"}, "--mqtt is needed"},
        {{"--db", "x.sqlite", "--bogus"}, "--bogus"},
        {{"--db", "x.sqlite", "--mqtt"}, "--mqtt"},
        {{"--db", "x.sqlite", "--json", "--mqtt", "mqtt://127.0.0.1/lab"}, "--json is for --history"},
        {{"--db", "x.sqlite", "--history", "A2", "--mqtt", "mqtt://127.0.0.1/lab"}, "--history takes only"},
        {{"--db", "postgresql://lab:secret@127.0.0.1/lab", "--history", "A2"}, "~/.pgpass or PGPASSWORD"},
        {{"--db", "postgresql://127.0.0.1/lab?sslmode=require&password=secret", "--history", "A2"}, "PGPASSWORD"},
    };
    for (const Case &c : cases) {
        Command command;
        command.words = {build_path(SENSORTEST_LAB)};
        command.words.insert(command.words.end(), c.args.begin(), c.args.end());
        ToolRun run = run_to_end(command);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(whole_lines_of(run.err).size(), 1u);
        EXPECT_NE(run.err.find(c.says), std::string::npos);
        EXPECT_NE(run.err.find("; see --help"), std::string::npos);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err.find("secret"), std::string::npos);
    }
    Command url;
    url.words = {build_path(SENSORTEST_LAB), "--db", "x.sqlite", "--mqtt", "mqtt://user:secret@127.0.0.1/lab"};
    ToolRun refused = run_to_end(url);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err.find("secret"), std::string::npos) << refused.err;
}

}  // namespace
