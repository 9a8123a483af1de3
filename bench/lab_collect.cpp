// sensortest-lab through a local mosquitto: samples stored per second from
// 20 benches publishing at once (mosquitto_pub, QoS 1), into SQLite and into
// a PostgreSQL server of the benchmark's own; the delay from a sample's
// publication to its row; and the collector's resident memory after
// 1 000 000 samples.
#include <mosquitto.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/lab/postgres_server.h"
#include "tests/log/mqtt_broker.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace mqtttest;

// With 2000 and then 48 000 samples a bench, the million that measure prints holds only for 20
// benches: 20 * (2000 + 48 000) = 1 000 000.
constexpr int BENCHES = 20;
constexpr int DELAY_SAMPLES = 200;
// The collector's broker URL and every published topic are built from this prefix; if they
// differed, no row would arrive and each wait would run to its deadline.
const std::string PREFIX = "bench/lab";

// Sample number of run, received a minute after the one before it (so that
// each run, whose start is its first sample's time, is a run of its own).
std::string sample_json(int run, int number) {
    // Months are cut to 28 days so that every date is valid. Run 1000, number 0 is minute 2 000
    // 000: month 1 + 49 % 12 = 2, day 1 + 1388 % 28 = 17, time 21:20. The calendar starts over
    // after 483 840 minutes, about 242 runs.
    long minute = static_cast<long>(run) * 2000 + number;
    char text[320];
    std::snprintf(text, sizeof text,
                  "{\"received\":\"2027-%02ld-%02ldT%02ld:%02ld:00.000Z\",\"run\":%d,\"sample\":%d,\"pressure_hpa\":%.2f,"
                  "\"temperature_c\":%.2f,\"status\":\"Oversembling on, Multimess, Continuously\","
                  "\"rom\":\"82060504030201A2\",\"port\":\"com3\"}",
                  1 + minute / (28 * 1440) % 12, 1 + minute / 1440 % 28, minute / 60 % 24, minute % 60, run, number,
                  1050.0 + (number % 300) / 100.0, 21.0 + (number % 50) / 100.0);
    return text;
}

std::string temporary_dir() {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/bench-lab-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_whole(const std::string &path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The rows of samples, through the database's own command-line reader.
long long stored(const std::string &db) {
    // rfind from position 0 can match only at the very start, which makes this a prefix test;
    // anything else is taken as the path of an SQLite file.
    if (db.rfind("postgresql://", 0) == 0) {
        Command psql;
        // Unaligned, tuples-only and quiet output leaves the bare number, which atoll can read.
        psql.words = {"psql", "-Atq", db, "-c", "SELECT count(*) FROM samples"};
        psql.out = Sink::pipe();
        ChildProcess run;
        if (!run.start(psql)) return -1;
        run.read_until(Clock::now() + 30s);
        run.wait();
        return std::atoll(run.out().c_str());
    }
    sqlite3 *connection = nullptr;
    long long count = -1;
    // Read-only opening never creates the file. While the file or its table does not exist yet,
    // the count stays -1, which wait_for_rows takes as rows still to come.
    if (sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(connection, "SELECT count(*) FROM samples", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        // The statement has to be finalized before the close, which would otherwise refuse with
        // the connection busy.
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return count;
}

bool wait_for_rows(const std::string &db, long long rows, std::chrono::seconds deadline) {
    auto end = Clock::now() + deadline;
    // Each look is a new connection, or a new psql process, followed by a 5 ms sleep, so measured
    // times include up to one such round. The rows are counted before the deadline is checked, so
    // at least one count is made.
    while (stored(db) < rows) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The collector, its process id in dir/collector.pid for its memory.
bool start_collector(ChildProcess &collector, const MqttBroker &broker, const std::string &db,
                     const std::string &dir) {
    Command command;
    // The shell writes its own process id and then execs the collector, which keeps that id;
    // without exec the file would name the shell and the memory read would be the shell's.
    command.words = {"sh", "-c", "echo $$ > '" + dir + "/collector.pid'; exec '" + std::string(SENSORTEST_LAB) +
                                     "' --mqtt '" + broker.url(PREFIX) + "' --db '" + db + "' --out '" + dir +
                                     "/pages'"};
    command.err = Sink::pipe();
    if (!collector.start(command)) return false;
    collector.read_until(Clock::now() + 30s,
                         [&] { return collector.err().find("collecting every bench") != std::string::npos; });
    // The text decides, not the end of the wait, since the 30 s may have run out without it.
    return collector.err().find("collecting every bench") != std::string::npos;
}

long resident_kib(const std::string &dir) {
    // The newline that echo wrote must go, or the /proc path would not exist.
    std::string pid = read_whole(dir + "/collector.pid");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Every bench publishes its samples at once, each through its own mosquitto_pub.
double publish_at_once(const MqttBroker &broker, const std::string &db, const std::string &dir, int per_bench,
                       int run) {
    std::vector<std::string> files;
    for (int bench = 0; bench < BENCHES; bench++) {
        std::string path = dir + "/bench-" + std::to_string(bench) + "-" + std::to_string(run) + ".json";
        std::ofstream file(path);
        // Every 2000 samples start a new run: in phase 2 with 48 000 samples, i = 2000 gives run
        // 2001, sample 0, and the last run is 2023.
        for (int i = 0; i < per_bench; i++) file << sample_json(run * 1000 + i / 2000, i % 2000) << '\n';
        // (each bench's runs are numbered from run * 1000, so that the phases' runs differ)
        files.push_back(path);
    }
    // Rows already stored are counted first, so that a later phase waits for its own rows only: 40
    // 200 before and 20 * 48 000 new ones make 1 000 200 wanted.
    long long before = stored(db);
    std::vector<std::unique_ptr<ChildProcess>> publishers;
    // The files are complete by now, so writing them is not timed; starting the publishers is.
    auto start = Clock::now();
    for (int bench = 0; bench < BENCHES; bench++) {
        Command pub;
        pub.words = {"sh", "-c", "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) + " -q 1 -t '" +
                                     PREFIX + "/bench-" + std::to_string(bench) + "/sample' -l < '" + files[bench] +
                                     "'"};
        publishers.push_back(std::make_unique<ChildProcess>());
        publishers.back()->start(pub);
    }
    long long wanted = before + static_cast<long long>(BENCHES) * per_bench;
    // A rate of -1 means that the rows were not all there within 600 s.
    if (!wait_for_rows(db, wanted, 600s)) return -1;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto &publisher : publishers) publisher->wait();
    return static_cast<double>(BENCHES) * per_bench / seconds;
}

// A sample published alone, and its row waited for: the median and highest delay, in ms.
void delays(const MqttBroker &broker, const std::string &db) {
    mosquitto_lib_init();
    mosquitto *client = mosquitto_new(nullptr, true, nullptr);
    // The network loop runs in a thread of its own, which carries the QoS 1 exchange while this
    // thread polls the database.
    if (!client || mosquitto_connect(client, broker.host().c_str(), broker.port(), 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        std::printf("  delay: no client\n");
        return;
    }
    std::string topic = PREFIX + "/bench-delay/sample";
    std::vector<double> ms;
    long long rows = stored(db);
    for (int i = 0; i < DELAY_SAMPLES; i++) {
        std::string payload = sample_json(9999, i);
        auto start = Clock::now();
        mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
        // The next sample goes out only once this one's row is seen, so each delay belongs to one
        // sample. After a timeout the loop ends, because a late row would be taken for the next
        // sample's.
        if (!wait_for_rows(db, ++rows, 30s)) break;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    mosquitto_disconnect(client);
    // Without force, this joins the network thread, which ends only because the disconnect came
    // first.
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle values: index 100 of 200.
    std::printf("  a sample's delay from its publication to its row: %.1f ms at the median, %.1f ms at most (%zu)\n",
                ms[ms.size() / 2], ms.back(), ms.size());
}

void measure(const std::string &name, const std::string &db, const std::string &dir, bool million) {
    MqttBroker broker(dir);
    ChildProcess collector;
    // The broker comes first because the collector connects to it, and nothing is published until
    // the collector says it is collecting.
    if (!broker.start() || !start_collector(collector, broker, db, dir)) {
        std::printf("%s: the broker or the collector did not start: %s\n", name.c_str(), collector.err().c_str());
        return;
    }
    double rate = publish_at_once(broker, db, dir, 2000, 1);
    std::printf("%s:\n  %d benches publishing 2000 samples each at once: %.0f samples stored/s\n", name.c_str(),
                BENCHES, rate);
    delays(broker, db);
    if (million) {
        // 48 000 more a bench: 1 000 000 in all.
        double more = publish_at_once(broker, db, dir, 48000, 2);
        std::printf("  to 1 000 000 samples: %.0f samples stored/s; the collector's RSS then: %ld KiB\n", more,
                    resident_kib(dir));
    }
    collector.stop();
}

}  // namespace

int main() {
    std::string sqlite_dir = temporary_dir();
    measure("SQLite", sqlite_dir + "/lab.sqlite", sqlite_dir, true);
    labtest::PostgresServer server;
    // An empty string means the server started; otherwise it holds the reason, and the benchmark
    // still ends with 0, its SQLite figures already printed.
    std::string refused = server.start();
    if (!refused.empty()) {
        std::printf("PostgreSQL: skipped, %s\n", refused.c_str());
        return 0;
    }
    measure("PostgreSQL", server.url(), temporary_dir(), false);
    return 0;
}
