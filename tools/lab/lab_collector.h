// The collector's loop: a persistent session on the broker (a fixed client
// id, clean session off, QoS 1) subscribed to every bench under the prefix,
// each batch of messages stored in one transaction before the next is read,
// and the pages rewritten after the batches that changed them.
//
// libmosquitto acknowledges a QoS 1 message as it hands it over, before it
// is stored. So a batch that cannot be stored (the database locked, the disk
// full) is kept and tried again, and the collector leaves the broker
// meanwhile: what the benches publish then waits in its session on the
// broker, unacknowledged, until the batch is stored.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/lab/lab_message.h"
#include "tools/lab/lab_store.h"
#include "tools/log/publishing/mqtt_address.h"
#include "tools/log/publishing/mqtt_login.h"

struct mosquitto;
struct mosquitto_message;

namespace sensorlab {

struct CollectorSettings {
    sensorlog::publishing::MqttAddress address;
    std::optional<sensorlog::publishing::MqttLogin> login;
    std::string ca_file;    // for mqtts://; empty: the system's certificate authorities
    std::string client_id;  // the session's name on the broker
    std::string out_dir;    // the pages' folder; empty: no pages
    std::chrono::milliseconds first_backoff{500};
    std::chrono::milliseconds longest_backoff{16000};
};

// The client id of a collector of prefix, unless one is given: the same at every start.
std::string default_client_id(const std::string &prefix);

class Collector {
public:
    using Clock = std::chrono::steady_clock;
    using Say = std::function<void(const std::string &)>;

    // Sets the client up; the reason when libmosquitto refuses the settings.
    static outcome::Result<std::unique_ptr<Collector>> start(const CollectorSettings &settings, LabStore &store,
                                                             Say say);
    ~Collector();
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    // Collects until stop is set; then stores what it holds and leaves the broker.
    void run(const std::atomic<bool> &stop);

private:
    Collector(CollectorSettings settings, LabStore &store, Say say);
    outcome::Done set_up();
    void read_batch(const std::atomic<bool> &stop);
    void connect_when_due();
    void connection_lost(const std::string &why);
    void store_pending();
    void write_pages(bool force);

    static void on_connect(mosquitto *client, void *self, int code);
    static void on_subscribe(mosquitto *client, void *self, int message_id, int count, const int *granted);
    static void on_disconnect(mosquitto *client, void *self, int code);
    static void on_message(mosquitto *client, void *self, const mosquitto_message *message);
    void take(const std::string &topic, const std::string &payload);

    CollectorSettings settings_;
    LabStore &store_;
    Say say_;
    mosquitto *client_ = nullptr;

    bool socket_open_ = false;
    std::size_t subscriptions_granted_ = 0;
    bool outage_said_ = false;
    int refusal_said_ = 0;
    Clock::time_point next_attempt_{};
    std::chrono::milliseconds backoff_{0};

    std::vector<LabMessage> pending_;
    std::map<std::string, long long> malformed_;  // not yet stored, by bench
    std::set<std::string> malformed_said_;         // benches whose malformed message was named
    std::set<std::string> sensors_changed_;
    bool store_failing_ = false;
    StoreResult failure_said_ = StoreResult::stored;
    Clock::time_point next_store_{};
    std::chrono::milliseconds store_backoff_{0};
    std::string trouble_;  // what the page says is wrong; empty when nothing
    bool page_due_ = true;
    Clock::time_point next_page_{};
    std::string page_failure_said_;
};

}  // namespace sensorlab
