// sensortest-lab: collects what every bench publishes under one MQTT prefix
// into a database and keeps the lab's pages; or prints a sensor's history.
#include <signal.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/lab/lab_collector.h"
#include "tools/lab/lab_history.h"
#include "tools/lab/lab_store.h"
#include "tools/log/publishing/mqtt_sink.h"

namespace {

// Turns the command line into one of two jobs on the same database: printing one sensor's runs, or
// collecting from the broker until a signal asks for the end. lab_main parses and refuses wrong
// combinations first, so nothing is opened for them; then print_history or collect opens the
// store. The signal handler and the collector share one flag, stop_requested. Exit code 2 stands
// for a refused command line and for a job that could not start, 1 for standard output that failed
// or an exception caught in main.
constexpr int USAGE_ERROR = 2;

std::atomic<bool> stop_requested{false};

// Little is allowed inside a signal handler, so it only sets the flag that collect hands to the
// collector's run.
void request_stop(int /*signal*/) { stop_requested = true; }

void on_stop_signals() {
    // Zeroed flags leave SA_RESTART out, so a blocking system call can return with EINTR on a stop
    // signal instead of starting again.
    struct sigaction action = {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A write to a connection the other side has closed then fails with EPIPE; by default the
    // signal would end the process.
    signal(SIGPIPE, SIG_IGN);
}

int refuse(const std::string &what) {
    std::cerr << "sensortest-lab: " << what << "; see --help\n";
    return USAGE_ERROR;
}

// Like refuse, but for trouble --help would not explain, such as a database that does not open;
// the exit code is the same.
int fail(const std::string &what) {
    std::cerr << "sensortest-lab: " << what << "\n";
    return USAGE_ERROR;
}

struct Options {
    // An empty text means the option was not given; no separate flags are kept.
    std::string mqtt_url, db, out_dir, client_id, history, auth_file, ca_file;
    bool json = false;
};

int print_history(const Options &options) {
    auto store = sensorlab::LabStore::open(options.db);
    if (!store) return fail(store.reason());
    auto runs = (*store)->runs_of(options.history);
    std::cout << (options.json ? sensorlab::history_json(runs) : sensorlab::history_table(runs));
    // Flushed before the stream is tested, since a full disk may show only when the buffered text
    // is written.
    std::cout.flush();
    return std::cout ? 0 : 1;
}

int collect(const Options &options) {
    std::string problem;
    sensorlog::publishing::MqttOptions mqtt;
    mqtt.url = options.mqtt_url;
    mqtt.auth_file = options.auth_file;
    mqtt.ca_file = options.ca_file;
    auto mqtt_settings = sensorlog::publishing::mqtt_settings(mqtt, problem);
    if (!mqtt_settings) return fail("--mqtt: " + problem);
    sensorlab::CollectorSettings settings;
    settings.address = mqtt_settings->address;
    settings.login = mqtt_settings->login;
    settings.ca_file = mqtt_settings->ca_file;
    settings.client_id =
        options.client_id.empty() ? sensorlab::default_client_id(settings.address.prefix) : options.client_id;
    settings.out_dir = options.out_dir;
    // mkdir makes one level only: for pages/lab, pages must exist already. EEXIST is no failure,
    // so a restart can use the same folder.
    if (!options.out_dir.empty() && mkdir(options.out_dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot make the folder " + options.out_dir + ": " + std::strerror(errno));
    // Declared before the collector, which works on it: locals are destroyed in reverse order, so
    // the store outlives the collector.
    auto store = sensorlab::LabStore::open(options.db);
    if (!store) return fail(store.reason());
    // Installed before the collector starts, so a Ctrl-C during the start sets the flag instead of
    // ending the process at once.
    on_stop_signals();
    auto collector =
        sensorlab::Collector::start(settings, **store, [](const std::string &text) { std::cerr << text << std::endl; });
    if (!collector) return fail(collector.reason());
    (*collector)->run(stop_requested);
    return 0;
}

int lab_main(int argc, char **argv) {
    CLI::App app{"Collects every bench's samples, events and runs from an MQTT broker into a database, keeps the "
                 "lab's pages, and prints a sensor's history.",
                 "sensortest-lab"};
    Options options;
    app.add_option("--mqtt", options.mqtt_url, "the broker and the lab's prefix: mqtt[s]://host[:port]/PREFIX");
    app.add_option("--db", options.db, "the database: an SQLite file, or postgresql://[user@]host[:port]/name")
        ->required();
    app.add_option("--out", options.out_dir, "the folder of the lab's pages (index.html, sensor-ROM.html)");
    app.add_option("--client-id", options.client_id, "the session's client id (default: sensortest-lab/PREFIX)");
    app.add_option("--mqtt-auth", options.auth_file, "a file with the user name and the password (chmod 600)");
    app.add_option("--mqtt-ca", options.ca_file, "the certificate authorities of an mqtts:// broker");
    app.add_option("--history", options.history, "prints the runs of the sensor with this ROM number");
    app.add_flag("--json", options.json, "with --history: one JSON object a run");
    app.set_version_flag("--version", std::string("sensortest-lab ") + SENSORTEST_VERSION);
    // "usage: sensortest-lab ...", as the other tools print it.
    app.get_formatter()->label("Usage", "usage");
    // CallForHelp and CallForVersion are ParseErrors too, so they are caught first; otherwise
    // --help would be refused as a mistake.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion &version) {
        return app.exit(version);
    } catch (const CLI::ParseError &error) {
        return refuse(error.what());
    }
    if (sensorlab::names_postgresql(options.db) && sensorlab::postgresql_url_has_password(options.db))
        return refuse("a password in the --db URL would be seen in the process list; put it in ~/.pgpass or "
                      "PGPASSWORD");
    if (!options.history.empty()) {
        if (!options.mqtt_url.empty() || !options.out_dir.empty()) return refuse("--history takes only --db and --json");
        return print_history(options);
    }
    if (options.json) return refuse("--json is for --history");
    // --mqtt cannot be marked required as --db is, because --history goes without it.
    if (options.mqtt_url.empty()) return refuse("--mqtt is needed to collect (or --history to read)");
    return collect(options);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return lab_main(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sensortest-lab: %s\n", error.what());
        return 1;
    }
}
