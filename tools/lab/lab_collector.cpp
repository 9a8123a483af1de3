/*
 * Takes the benches' messages from an MQTT broker, stores them in batches and rewrites the HTML
 * pages that show them. run drives it on one thread: read_batch calls mosquitto_loop, which calls
 * the static callbacks on that same thread, so the members need no lock. on_message leads through
 * take into pending_ or malformed_, store_pending hands both to the store, and write_pages shows
 * what the store then holds. store_failing_ stops the reading until the batch is stored, and
 * socket_open_ tells whether there is a connection to read from. start comes first, since it
 * prepares the client that run uses.
 */
#include "tools/lab/lab_collector.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "tools/lab/lab_page.h"
#include "tools/log/publishing/mqtt_publisher.h"

namespace sensorlab {
namespace {

// In seconds. mosquitto_loop also sends the pings, so while connected run has to come back to it
// well within this time.
constexpr int KEEPALIVE_S = 30;
// Delivery at least once: the broker keeps these messages for a client that is away, and one can
// come twice after a broken connection.
constexpr int QOS = 1;
constexpr int LOOP_TIMEOUT_MS = 200;
// The most messages stored in one transaction.
constexpr std::size_t BATCH_MESSAGES = 2000;
// The pages are rewritten at most once a second, however fast messages come.
constexpr auto PAGE_INTERVAL = std::chrono::seconds(1);

// The last topic levels subscribed to. read_message refuses others, so a new one belongs in both
// places; on_subscribe counts up to the length of this array.
const char *const TOPICS[] = {"sample", "event", "state", "availability"};

// store_pending has dealt with stored before it calls this, so the default stands for the
// remaining failures.
std::string store_failure_text(StoreResult result, const std::string &problem) {
    switch (result) {
    case StoreResult::locked: return "the database is locked by another program (" + problem + ")";
    case StoreResult::full: return "the disk of the database is full (" + problem + ")";
    default: return "the database cannot be written (" + problem + ")";
    }
}

}  // namespace

// The broker finds a kept session by its client id: with another id at the next start, the waiting
// messages would stay behind in the old session. Two clients with the same id push each other off
// the broker, so a second collector of one prefix needs its own.
std::string default_client_id(const std::string &prefix) { return "sensortest-lab/" + prefix; }

// The store is held by reference and must outlive the collector.
Collector::Collector(CollectorSettings settings, LabStore &store, Say say)
    : settings_(std::move(settings)), store_(store), say_(std::move(say)) {}

Collector::~Collector() {
    if (client_) mosquitto_destroy(client_);
}

outcome::Result<std::unique_ptr<Collector>> Collector::start(const CollectorSettings &settings, LabStore &store,
                                                              Say say) {
    static std::once_flag once;
    // libmosquitto's global set-up has to precede its other calls and is done once, however many
    // collectors are started.
    std::call_once(once, [] { mosquitto_lib_init(); });
    // make_unique cannot reach the private constructor. The collector must stay at one address,
    // because set_up hands this to libmosquitto for the callbacks.
    std::unique_ptr<Collector> collector(new Collector(settings, store, std::move(say)));
    outcome::Done set = collector->set_up();
    // Returning here destroys the half-made collector, and with it the client if there is one.
    if (!set) return outcome::failure(set.reason());
    return collector;
}

outcome::Done Collector::set_up() {
    // Clean session off: the broker keeps the subscriptions and what comes for them while the collector is away.
    client_ = mosquitto_new(settings_.client_id.c_str(), false, this);
    if (!client_) return outcome::failure("mqtt: cannot make a client");
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_disconnect_callback_set(client_, on_disconnect);
    mosquitto_message_callback_set(client_, on_message);
    mosquitto_subscribe_callback_set(client_, on_subscribe);
    // Carries the first refusal down: a refused login skips the TLS step, and the test at the end
    // reports either. Both settings have to be made before mosquitto_connect.
    int code = MOSQ_ERR_SUCCESS;
    if (settings_.login) {
        const sensorlog::publishing::MqttLogin &login = *settings_.login;
        code = mosquitto_username_pw_set(client_, login.user.c_str(),
                                         login.password ? login.password->c_str() : nullptr);
    }
    if (code == MOSQ_ERR_SUCCESS && settings_.address.tls) {
        if (settings_.ca_file.empty())
            code = mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            code = mosquitto_tls_set(client_, settings_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (code != MOSQ_ERR_SUCCESS) return outcome::failure(std::string("mqtt: ") + mosquitto_strerror(code));
    return {};
}

void Collector::run(const std::atomic<bool> &stop) {
    while (!stop) {
        if (store_failing_) {
            // Nothing more is taken from the broker until what was taken is stored.
            if (Clock::now() >= next_store_) store_pending();
            // Still called while the store fails, so that the index page shows the trouble.
            write_pages(false);
            // Once the store works again there is no sleep, and the next pass reconnects.
            if (store_failing_) std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_TIMEOUT_MS));
            continue;
        }
        connect_when_due();
        if (socket_open_) {
            read_batch(stop);
        } else {
            // Naps of 50 ms rather than one sleep through the whole backoff, so that stop is
            // noticed soon.
            std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_TIMEOUT_MS / 4));
        }
        if (!pending_.empty() || !malformed_.empty()) store_pending();
        write_pages(false);
    }
    // Stopped: what was taken is stored (once more if it failed), and the session is left for the next start.
    if (!pending_.empty() || !malformed_.empty()) store_pending();
    if (socket_open_) mosquitto_disconnect(client_);
    write_pages(true);
    // The broker has its acknowledgement for these and will not send them again. trouble_ is
    // filled, since the store just above failed.
    if (!pending_.empty())
        say_("sensortest-lab: " + std::to_string(pending_.size()) +
             " messages taken from the broker could not be stored: " + trouble_);
}

void Collector::read_batch(const std::atomic<bool> &stop) {
    // Waits for the first message, then takes what has come without waiting, up to a batch.
    int timeout = LOOP_TIMEOUT_MS;
    std::size_t before = 0;
    // A call that adds nothing to pending_ ends the batch. One that brought only a malformed
    // message does so too, and run then stores its count.
    do {
        before = pending_.size();
        int code = mosquitto_loop(client_, timeout, 1);
        if (code != MOSQ_ERR_SUCCESS) {
            // A disconnection the callback has already seen is not counted twice.
            if (!stop && socket_open_) connection_lost(mosquitto_strerror(code));
            return;
        }
        timeout = 0;
    } while (pending_.size() > before && pending_.size() < BATCH_MESSAGES && socket_open_);
}

void Collector::connect_when_due() {
    if (socket_open_ || Clock::now() < next_attempt_) return;
    const sensorlog::publishing::MqttAddress &address = settings_.address;
    int code = mosquitto_connect(client_, address.host.c_str(), address.port, KEEPALIVE_S);
    if (code != MOSQ_ERR_SUCCESS) {
        // errno holds the reason only with MOSQ_ERR_ERRNO; the other codes have a text of their
        // own.
        connection_lost(code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code));
        return;
    }
    // The broker has not accepted the session yet: on_connect learns that in a later
    // mosquitto_loop.
    socket_open_ = true;
}

void Collector::connection_lost(const std::string &why) {
    if (socket_open_) mosquitto_disconnect(client_);
    socket_open_ = false;
    // One line per outage; on_connect clears the flag when the broker accepts again.
    if (!outage_said_) {
        say_("sensortest-lab: mqtt: cannot reach the broker " + settings_.address.shown() + ": " + why +
             "; trying again");
        outage_said_ = true;
    }
    // With the default settings the waits are 500, 1000, 2000, 4000, 8000 and then 16000 ms each
    // time. Zero means that no attempt has failed since the last accepted connection.
    backoff_ = backoff_.count() == 0 ? settings_.first_backoff : std::min(backoff_ * 2, settings_.longest_backoff);
    next_attempt_ = Clock::now() + backoff_;
}

void Collector::on_connect(mosquitto *client, void *self, int code) {
    auto *collector = static_cast<Collector *>(self);
    if (code != 0) {
        // The same refusal comes back at each attempt, so it is said again only when its code
        // changes.
        if (collector->refusal_said_ != code) {
            collector->say_("sensortest-lab: mqtt: the broker " + collector->settings_.address.shown() +
                            " refused the connection: " + mosquitto_connack_string(code));
            collector->refusal_said_ = code;
        }
        // Keeps connection_lost from adding that the broker cannot be reached, and lets a later
        // success be announced.
        collector->outage_said_ = true;
        return;
    }
    // Subscribed at each accepted connection, which also covers a broker that has lost the
    // session; repeating a subscription only replaces it.
    for (const char *topic : TOPICS) {
        std::string pattern = collector->settings_.address.prefix + "/+/" + topic;
        mosquitto_subscribe(client, nullptr, pattern.c_str(), QOS);
    }
    collector->refusal_said_ = 0;
    // Reset here and not when the socket opens, so that a broker which opens the connection but
    // refuses the session still meets growing waits.
    collector->backoff_ = std::chrono::milliseconds(0);
    if (collector->outage_said_) {
        collector->say_("sensortest-lab: mqtt: the broker " + collector->settings_.address.shown() +
                        " is reached again");
        collector->outage_said_ = false;
    }
}

void Collector::on_subscribe(mosquitto * /*client*/, void *self, int /*message_id*/, int /*count*/,
                             const int * /*granted*/) {
    // The count is not reset on reconnection, so it passes the length of TOPICS once and later
    // grants stay silent.
    auto *collector = static_cast<Collector *>(self);
    // Said once: from now on the broker keeps what the benches publish for this collector.
    if (++collector->subscriptions_granted_ != std::size(TOPICS)) return;
    collector->say_("sensortest-lab: collecting every bench under " + collector->settings_.address.prefix + " from " +
                    collector->settings_.address.shown() + " (client id " + collector->settings_.client_id + ")");
}

void Collector::on_disconnect(mosquitto * /*client*/, void *self, int code) {
    auto *collector = static_cast<Collector *>(self);
    // A disconnection the collector asked for is not an outage.
    if (code != 0 && collector->socket_open_) collector->connection_lost(mosquitto_strerror(code));
}

void Collector::on_message(mosquitto * /*client*/, void *self, const mosquitto_message *message) {
    // libmosquitto frees the message after the callback, so the payload is copied, by its length
    // because no closing zero is promised.
    std::string payload(static_cast<const char *>(message->payload), static_cast<std::size_t>(message->payloadlen));
    static_cast<Collector *>(self)->take(message->topic, payload);
}

void Collector::take(const std::string &topic, const std::string &payload) {
    auto message = read_message(settings_.address.prefix, topic, payload);
    if (message) {
        if (message->topic == Topic::sample && !message->sample.sensor.empty())
            sensors_changed_.insert(message->sample.sensor);
        if (message->topic == Topic::event) {
            // An event may name its sensor under either member; sensor wins over rom.
            std::string sensor = field_text(message->event.fields, "sensor");
            if (sensor.empty()) sensor = field_text(message->event.fields, "rom");
            if (!sensor.empty()) sensors_changed_.insert(sensor);
        }
        pending_.push_back(std::move(*message));
        return;
    }
    // The bench is the level below the prefix, whatever came after it.
    std::string rest = topic.substr(std::min(topic.size(), settings_.address.prefix.size() + 1));
    // With prefix lab, the topic lab/b1/x/y gives the rest b1/x/y and the bench b1. The min above
    // keeps substr from throwing on a topic shorter than the prefix.
    std::string bench = rest.substr(0, rest.find('/'));
    malformed_[bench]++;
    // Unlike the counts, this set is not cleared after a store, so a bench is named once in the
    // collector's life.
    if (malformed_said_.insert(bench).second)
        say_("sensortest-lab: bench " + bench + ": a malformed message was not stored (" + message.reason() +
             "); later ones of this bench are counted, not named");
}

void Collector::store_pending() {
    std::string problem;
    StoreResult result = store_.store(pending_, malformed_, sensorlog::publishing::utc_time_now(), problem);
    if (result == StoreResult::stored) {
        // Cleared only after success; on failure both stay for the next try.
        pending_.clear();
        malformed_.clear();
        page_due_ = true;
        if (store_failing_) {
            say_("sensortest-lab: the database is written again");
            store_failing_ = false;
            failure_said_ = StoreResult::stored;
            trouble_.clear();
            store_backoff_ = std::chrono::milliseconds(0);
            // Back to the broker at once.
            next_attempt_ = Clock::now();
        }
        return;
    }
    trouble_ = store_failure_text(result, problem);
    // Said again only when the kind of failure changes, for example from locked to full.
    if (failure_said_ != result) {
        say_("sensortest-lab: " + trouble_ + "; " + std::to_string(pending_.size()) +
             " messages are kept and tried again, and nothing more is taken from the broker meanwhile");
        failure_said_ = result;
    }
    // Leaves the broker at the first failure only, which is why store_failing_ is set after this
    // test.
    if (!store_failing_ && socket_open_) {
        mosquitto_disconnect(client_);
        socket_open_ = false;
    }
    store_failing_ = true;
    page_due_ = true;
    store_backoff_ = store_backoff_.count() == 0 ? settings_.first_backoff
                                                 : std::min(store_backoff_ * 2, settings_.longest_backoff);
    next_store_ = Clock::now() + store_backoff_;
}

void Collector::write_pages(bool force) {
    // force passes over the one-second interval, but not over page_due_: with nothing changed,
    // nothing is written.
    if (settings_.out_dir.empty() || !page_due_ || (!force && Clock::now() < next_page_)) return;
    page_due_ = false;
    // Set before writing, so that a failing folder is also tried at most once a second.
    next_page_ = Clock::now() + PAGE_INTERVAL;
    std::string now = sensorlog::publishing::utc_time_now();
    outcome::Done written = write_page(settings_.out_dir, "index.html", index_page(store_.benches(), now, trouble_));
    // While the store fails, the changed sensors wait in the set, since their newest messages are
    // not stored yet.
    if (written && !store_failing_) {
        for (const std::string &sensor : sensors_changed_) {
            written = write_page(settings_.out_dir, sensor_page_name(sensor), sensor_page(sensor, store_.runs_of(sensor), now));
            if (!written) break;
        }
        // A failure part way keeps the whole set, and the pages already written are simply written
        // again.
        if (written) sensors_changed_.clear();
    }
    if (written) {
        page_failure_said_.clear();
        return;
    }
    page_due_ = true;
    if (page_failure_said_ != written.reason()) say_("sensortest-lab: " + written.reason() + "; tried again");
    page_failure_said_ = written.reason();
}

}  // namespace sensorlab
