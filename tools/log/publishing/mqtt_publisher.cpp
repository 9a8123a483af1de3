#include "tools/log/publishing/mqtt_publisher.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "tools/log/following/events.h"
#include "tools/log/json/records.h"

namespace sensorlog::publishing {
namespace {

constexpr int KEEPALIVE_S = 30;
constexpr int QOS = 1;
// Messages handed to libmosquitto and not yet acknowledged; the rest wait
// in the bounded queue, so that what libmosquitto holds stays bounded too.
constexpr std::uint64_t HANDED_AHEAD = 200;
constexpr std::chrono::milliseconds LONGEST_POLL{1000};  // keep-alive pings are sent between polls
// How long a full queue holds its caller while the broker takes nothing.
constexpr std::chrono::seconds ACK_PATIENCE{10};
constexpr std::chrono::milliseconds ROOM_CHECK{100};
// With a folder: the messages read ahead from log.txt into the queue, and
// the room a line must find there to go in as the follower makes it (a line
// makes a sample and a few events at most).
constexpr std::size_t BACKLOG_WINDOW = 500;
constexpr std::size_t LINE_HEADROOM = 50;
// Messages of no line that wait while the queue is behind log.txt.
constexpr std::size_t HELD_MOST = 1000;

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// What a libmosquitto result means, in words.
std::string reason(int code) {
    if (code == MOSQ_ERR_ERRNO) return std::strerror(errno);
    if (code == MOSQ_ERR_EAI) return "host name not found";
    return mosquitto_strerror(code);
}

int to_ms(std::chrono::milliseconds span) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(span.count(), 0, LONGEST_POLL.count()));
}

}  // namespace

std::string utc_time_now() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

MqttPublisher::MqttPublisher(MqttSettings settings, Notice notice)
    : settings_(std::move(settings)), notice_(std::move(notice)), queue_(settings_.queue_capacity),
      backoff_(settings_.first_backoff) {}

std::unique_ptr<MqttPublisher> MqttPublisher::start(const MqttSettings &settings, Notice notice,
                                                    std::string &problem) {
    std::unique_ptr<MqttPublisher> publisher(new MqttPublisher(settings, std::move(notice)));
    if (!publisher->set_up(problem)) return nullptr;
    // The thread takes no signals: SIGINT and SIGTERM stay with the
    // follower, and a write to a closed socket gives EPIPE, not SIGPIPE.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    publisher->thread_ = std::thread([raw = publisher.get()] { raw->run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return publisher;
}

bool MqttPublisher::set_up(std::string &problem) {
    init_library();
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        problem = std::string("cannot make the publisher's wake-up pipe: ") + std::strerror(errno);
        return false;
    }
    wake_read_ = pipe_ends[0];
    wake_write_ = pipe_ends[1];
    // A clean session with an identifier of libmosquitto's choosing: what
    // the broker must not lose is in the queue, not in a session.
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr) {
        problem = std::string("cannot make an MQTT client: ") + std::strerror(errno);
        return false;
    }
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_publish_callback_set(client_, on_publish);
    mosquitto_log_callback_set(client_, on_log);
    const MqttAddress &address = settings_.address;
    int code = mosquitto_will_set(client_, address.availability_topic().c_str(),
                                  static_cast<int>(std::strlen(MQTT_OFFLINE)), MQTT_OFFLINE, QOS, true);
    if (code == MOSQ_ERR_SUCCESS && settings_.login) {
        const MqttLogin &login = *settings_.login;
        code = mosquitto_username_pw_set(client_, login.user.c_str(),
                                         login.password ? login.password->c_str() : nullptr);
    }
    if (code != MOSQ_ERR_SUCCESS) {
        problem = "cannot set the MQTT client up: " + reason(code);
        return false;
    }
    if (address.tls) {
        if (settings_.ca_file.empty()) {
            code = mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            code = mosquitto_tls_set(client_, settings_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        }
        if (code != MOSQ_ERR_SUCCESS) {
            std::string what = settings_.ca_file.empty() ? "the system's certificate authorities" : settings_.ca_file;
            problem = "cannot use " + what + " for TLS: " + reason(code);
            return false;
        }
    }
    return true;
}

MqttPublisher::~MqttPublisher() {
    if (thread_.joinable()) finish(std::chrono::milliseconds(0));
    if (client_ != nullptr) mosquitto_destroy(client_);
    if (wake_read_ >= 0) close(wake_read_);
    if (wake_write_ >= 0) close(wake_write_);
}

void MqttPublisher::wake() const {
    char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t written = write(wake_write_, &byte, 1);
}

// A full queue holds its caller while the broker is there (or not yet
// found away) and takes messages: a backlog goes out whole, at the pace the
// broker acknowledges. The oldest message goes only while the broker is
// away, or once it has taken nothing for ACK_PATIENCE.
void MqttPublisher::enqueue(MqttMessage message) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (backlog_) {
            // Within its bound by line_written: a follower with a folder is never held.
            queue_.push(std::move(message), false);
            lock.unlock();
            wake();
            return;
        }
        wait_for_room(lock);
        if (queue_.size() == queue_.capacity()) {
            drop_cause_ = away_ ? "while the broker " + settings_.address.shown() + " could not be reached"
                                : "while the broker " + settings_.address.shown() + " took no message for " +
                                      std::to_string(ACK_PATIENCE.count()) + " s";
            if (!queue_full_said_) {
                queue_full_said_ = true;
                say("the queue for " + settings_.address.shown() + " is full (" + std::to_string(queue_.capacity()) +
                    " messages) " + drop_cause_ + ": dropping the oldest, counted");
            }
        }
        queue_.push(std::move(message));
    }
    wake();
}

void MqttPublisher::wait_for_room(std::unique_lock<std::mutex> &lock) {
    auto give_up = Clock::now() + ACK_PATIENCE;
    std::uint64_t sent = sent_;
    while (queue_.size() >= queue_.capacity() && !away_ && !finishing_ && Clock::now() < give_up) {
        room_.wait_for(lock, ROOM_CHECK);
        // Every message the broker takes gives it the whole patience again.
        if (sent_ != sent) {
            sent = sent_;
            give_up = Clock::now() + ACK_PATIENCE;
        }
    }
}

outcome::Done MqttPublisher::open_backlog() {
    if (settings_.folder.empty()) return {};
    auto opened = LogBacklog::open(settings_.folder, settings_.address, settings_.stall, settings_.limits_path);
    if (!opened) return outcome::failure(opened.reason());
    std::unique_ptr<LogBacklog> backlog = std::move(*opened);
    long long size = backlog->size();
    std::optional<long long> kept = backlog->kept();
    // Without a kept position the broker is owed what comes from now on;
    // kept at once, so that a follower killed before any acknowledgement
    // goes on from here too.
    long long from = kept.value_or(size);
    outcome::Done written = backlog->keep(from, true);
    if (!written) say(written.reason());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        backlog_ = std::move(backlog);
        acknowledged_mark_ = from;
        line_end_ = size;
        covered_to_ = size;
        if (from < size) {
            behind_ = true;
            resume_at_ = from;
        }
    }
    if (from < size)
        say("sending what " + settings_.folder + "/" + STAMPED_LOG_NAME + " holds from byte " + std::to_string(from) +
            " on, which the broker " + settings_.address.shown() + " has not acknowledged, before the new lines");
    wake();
    return {};
}

long long MqttPublisher::log_size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return backlog_ ? backlog_->size() : 0;
}

std::size_t MqttPublisher::window() const { return std::min(settings_.queue_capacity, BACKLOG_WINDOW); }

// A line whose messages find no room in the queue is left where it is, in
// log.txt: the queue is behind from there, and the lines are read back as
// the broker takes what waits.
void MqttPublisher::line_written(long long start, long long end) {
    bool fell_behind = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!backlog_) return;
        line_end_ = end;
        line_on_disk_ = end > start;
        if (behind_ || end <= covered_to_) {
            line_read_again_ = line_on_disk_;
            return;
        }
        line_read_again_ = false;
        if (line_on_disk_ && queue_.size() + LINE_HEADROOM > window()) {
            behind_ = true;
            resume_at_ = start;
            line_read_again_ = true;
            fell_behind = true;
        }
    }
    if (fell_behind) wake();
}

void MqttPublisher::publish_from_line(MqttMessage message) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!backlog_) {
        lock.unlock();
        enqueue(std::move(message));
        return;
    }
    if (line_read_again_) return;  // log.txt holds the line: its messages are made again from there
    if (!line_on_disk_ && queue_.size() >= window()) {
        drop_off_disk();
        return;
    }
    message.mark = line_on_disk_ ? line_end_ : NO_MARK;
    queue_.push(std::move(message), false);
    lock.unlock();
    wake();
}

// A stall found while the queue is nearly full puts the queue behind from
// the next line, whose reading back tells the stall again from the stamps.
void MqttPublisher::publish_between_lines(MqttMessage message) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!backlog_) {
        lock.unlock();
        enqueue(std::move(message));
        return;
    }
    if (!behind_ && queue_.size() + LINE_HEADROOM > window()) {
        behind_ = true;
        resume_at_ = line_end_;
    }
    if (behind_) return;
    queue_.push(std::move(message), false);
    lock.unlock();
    wake();
}

void MqttPublisher::publish_apart(MqttMessage message) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!backlog_ || !behind_) {
        lock.unlock();
        enqueue(std::move(message));
        return;
    }
    // After the lines read back, whose messages came before it.
    if (held_.size() < HELD_MOST) {
        held_.push_back(std::move(message));
        return;
    }
    queue_.count_dropped(1);
    drop_cause_ = "while " + settings_.folder + "/" + STAMPED_LOG_NAME + " was read back";
}

// A line log.txt could not take (a full disk) has only the queue; full, it drops the line's messages.
void MqttPublisher::drop_off_disk() {
    queue_.count_dropped(1);
    drop_cause_ = "as " + settings_.folder + "/" + STAMPED_LOG_NAME +
                  " could not take their lines and the queue for the broker " + settings_.address.shown() +
                  " was full";
    if (off_disk_said_) return;
    off_disk_said_ = true;
    say("the lines that " + settings_.folder + "/" + STAMPED_LOG_NAME +
        " cannot take wait for the broker in memory only: their messages are dropped, counted, while the queue is "
        "full");
}

void MqttPublisher::publish_sample(std::string json) {
    enqueue({settings_.address.sample_topic(), std::move(json), false});
}

void MqttPublisher::publish_event(std::string json) {
    enqueue({settings_.address.event_topic(), std::move(json), false});
}

void MqttPublisher::set_state(const std::string &state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }
    enqueue({settings_.address.state_topic(), state, true});
}

void MqttPublisher::publish_retained(std::string topic, std::string payload) {
    enqueue({std::move(topic), std::move(payload), true});
}

void MqttPublisher::finish(std::chrono::milliseconds grace) {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
        finish_by_ = Clock::now() + grace;
    }
    wake();
    thread_.join();
}

MqttPublisher::Counts MqttPublisher::counts() const {
    Counts counts;
    counts.sent = sent_;
    counts.dropped = dropped_;
    counts.connected = connected_;
    return counts;
}

void MqttPublisher::say(const std::string &text) const {
    if (notice_) notice_("mqtt: " + text);
}

void MqttPublisher::run() {
    for (;;) {
        char drain[64];
        while (read(wake_read_, drain, sizeof drain) > 0) {
        }
        bool finishing = false;
        Clock::time_point finish_by;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finishing = finishing_;
            finish_by = finish_by_;
        }
        // A broker that is away when following ends is not waited for.
        bool unreachable = !connected_ && outage_said_;
        if (finishing && (all_sent() || unreachable || Clock::now() >= finish_by)) break;
        if (!socket_open_ && Clock::now() >= next_attempt_) start_connection();
        if (connected_) feed();
        wait_for_activity();
        keep_position(false);
    }
    close_down();
    keep_position(true);
}

void MqttPublisher::start_connection() {
    const MqttAddress &address = settings_.address;
    int code = mosquitto_connect_async(client_, address.host.c_str(), address.port, KEEPALIVE_S);
    if (code != MOSQ_ERR_SUCCESS) {
        connection_failed(failure(code));
        return;
    }
    socket_open_ = true;
}

// Waits for the socket, a wake-up from the caller's thread, the next
// connection attempt or the end of the grace to finish, and does what the
// socket wants.
void MqttPublisher::wait_for_activity() {
    auto now = Clock::now();
    auto wait = LONGEST_POLL;
    if (!socket_open_) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt_ - now));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(finish_by_ - now));
    }
    pollfd watched[2] = {{wake_read_, POLLIN, 0}, {-1, 0, 0}};
    int socket = socket_open_ ? mosquitto_socket(client_) : -1;
    if (socket >= 0) {
        watched[1].fd = socket;
        watched[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0));
    }
    if (poll(watched, 2, to_ms(wait)) < 0 && errno != EINTR) return;
    if (!socket_open_) return;
    int code = MOSQ_ERR_SUCCESS;
    if (socket >= 0 && (watched[1].revents & (POLLIN | POLLERR | POLLHUP))) code = mosquitto_loop_read(client_, 1);
    if (code == MOSQ_ERR_SUCCESS && socket >= 0 && (watched[1].revents & POLLOUT))
        code = mosquitto_loop_write(client_, 1);
    if (code == MOSQ_ERR_SUCCESS) code = mosquitto_loop_misc(client_);
    if (code != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0) {
        socket_open_ = false;
        bool was_connected = connected_.exchange(false);
        if (code == MOSQ_ERR_CONN_REFUSED) {
            connection_failed("");  // named by on_connect
        } else {
            connection_failed(was_connected ? "connection lost: " + failure(code) : failure(code));
        }
    }
}

// Schedules the next attempt and names the broker's absence once an outage.
void MqttPublisher::connection_failed(const std::string &why) {
    away_ = true;
    room_.notify_one();
    next_attempt_ = Clock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, settings_.longest_backoff);
    if (why.empty() || outage_said_) return;
    outage_said_ = true;
    say("cannot reach the broker " + settings_.address.shown() + " (" + why +
        "); keeping the messages and trying again");
}

void MqttPublisher::on_connect(mosquitto * /*client*/, void *self, int code) {
    auto *publisher = static_cast<MqttPublisher *>(self);
    if (code != 0) {
        // Refused by the broker: its reason is named once, attempts go on
        // quietly (the password may be put right on the broker's side).
        if (publisher->refusal_said_ != code) {
            publisher->refusal_said_ = code;
            publisher->say("the broker " + publisher->settings_.address.shown() +
                           " refused the connection: " + mosquitto_connack_string(code));
        }
        publisher->outage_said_ = true;
        publisher->away_ = true;
        publisher->room_.notify_one();
        return;
    }
    publisher->connected_ = true;
    publisher->away_ = false;
    publisher->backoff_ = publisher->settings_.first_backoff;
    publisher->refusal_said_ = 0;
    std::string state;
    std::size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(publisher->mutex_);
        state = publisher->state_;
        waiting = publisher->queue_.size();
        publisher->queue_full_said_ = false;
    }
    if (publisher->outage_said_ || (publisher->ever_connected_ && waiting > 0))
        publisher->say("connected to the broker " + publisher->settings_.address.shown() + ", sending " +
                       std::to_string(waiting) + " waiting messages");
    publisher->outage_said_ = false;
    publisher->ever_connected_ = true;
    // The last will may have set the availability to offline while the tool was away.
    const MqttAddress &address = publisher->settings_.address;
    publisher->publish_now({address.availability_topic(), MQTT_ONLINE, true});
    publisher->publish_now({address.state_topic(), state, true});
    publisher->state_sent_ = state;
}

void MqttPublisher::on_log(mosquitto * /*client*/, void *self, int level, const char *text) {
    // libmosquitto tells why TLS failed (a certificate not trusted, say) only here.
    if (level == MOSQ_LOG_ERR && text != nullptr) static_cast<MqttPublisher *>(self)->last_error_ = text;
}

std::string MqttPublisher::failure(int code) {
    std::string why = reason(code);
    if (code == MOSQ_ERR_TLS && !last_error_.empty()) why += " " + last_error_;
    last_error_.clear();
    return why;
}

void MqttPublisher::on_publish(mosquitto * /*client*/, void *self, int message_id) {
    auto *publisher = static_cast<MqttPublisher *>(self);
    publisher->sent_++;
    publisher->acknowledged(message_id);
}

bool MqttPublisher::publish_now(const MqttMessage &message) {
    int id = 0;
    int code = mosquitto_publish(client_, &id, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                 message.payload.data(), QOS, message.retain);
    switch (code) {
    case MOSQ_ERR_SUCCESS:
    // libmosquitto has kept the message and sends it again once connected.
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_ERRNO:
        handed_++;
        handed_marks_.push_back({id, message.mark, false});
        return true;
    default:
        // A message no broker would take: saying so beats trying it forever.
        say("cannot send a message on " + message.topic + ": " + reason(code));
        done_with(message.mark);
        return false;
    }
}

// A message that is never handed counts as taken, so that the position
// does not wait for it.
void MqttPublisher::done_with(long long mark) {
    if (mark == NO_MARK) return;
    handed_marks_.push_back({0, mark, true});
    acknowledged(0);
}

// The broker has message_id: the position moves over the front of the
// handed messages as far as all of them were acknowledged.
void MqttPublisher::acknowledged(int message_id) {
    for (Handed &handed : handed_marks_)
        if (!handed.acknowledged && handed.id == message_id) {
            handed.acknowledged = true;
            break;
        }
    while (!handed_marks_.empty() && handed_marks_.front().acknowledged) {
        if (handed_marks_.front().mark != NO_MARK) acknowledged_mark_ = handed_marks_.front().mark;
        handed_marks_.pop_front();
    }
}

void MqttPublisher::keep_position(bool now) {
    LogBacklog *backlog = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        backlog = backlog_.get();
    }
    if (backlog == nullptr || acknowledged_mark_ == NO_MARK) return;
    outcome::Done kept = backlog->keep(acknowledged_mark_, now);
    if (kept || kept.reason() == backlog_failure_said_) return;
    backlog_failure_said_ = kept.reason();
    say(kept.reason() + "; a follower started again would send again what the broker has");
}

// Reads the next lines of log.txt into the queue while it is behind and
// has room; once every line the follower wrote is read back, the follower's
// messages go to the queue again as they come.
void MqttPublisher::refill() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!backlog_ || !behind_ || queue_.size() > window() / 2) return;
    long long resume = std::exchange(resume_at_, NO_MARK);
    std::size_t want = window() - queue_.size();
    LogBacklog *backlog = backlog_.get();
    lock.unlock();
    // The backlog is read on this thread alone; the follower's only asks its size.
    outcome::Done started;
    if (resume != NO_MARK) started = backlog->start_at(resume);
    auto read = started ? backlog->read(want) : outcome::Result<std::vector<MqttMessage>>(outcome::failure(started.reason()));
    if (!read) {
        if (read.reason() != backlog_failure_said_) say(read.reason() + "; trying again");
        backlog_failure_said_ = read.reason();
        lock.lock();
        if (resume != NO_MARK) resume_at_ = resume;
        return;
    }
    catch_up_with(std::move(*read));
}

void MqttPublisher::catch_up_with(std::vector<MqttMessage> read) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (MqttMessage &message : read) queue_.push(std::move(message), false);
    if (backlog_->at() < line_end_) return;
    behind_ = false;
    covered_to_ = backlog_->at();
    for (MqttMessage &message : held_) queue_.push(std::move(message), false);
    held_.clear();
}

std::uint64_t MqttPublisher::in_flight() const {
    std::uint64_t sent = sent_;
    return handed_ > sent ? handed_ - sent : 0;
}

// Hands waiting messages to libmosquitto while the broker keeps up; the
// count of dropped ones goes first, where the gap is.
void MqttPublisher::feed() {
    while (connected_ && in_flight() < HANDED_AHEAD) {
        refill();
        MqttMessage message;
        std::uint64_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropped = queue_.take_dropped();
            if (dropped == 0) {
                if (queue_.empty()) return;
                message = queue_.front();
            }
        }
        if (dropped > 0) {
            dropped_ += dropped;
            say(std::to_string(dropped) + " messages were dropped " + dropped_cause());
            // The fields of the follower's own event of that kind.
            following::Event told;
            told.kind = following::EventKind::messages_dropped;
            told.time = text::WallClock::now();
            told.add("broker", broker()).add("count", std::to_string(dropped));
            publish_now({settings_.address.event_topic(), json::event_json(told), false});
            continue;
        }
        // A state the broker already holds (sent on connecting) is not sent again.
        bool is_state = message.topic == settings_.address.state_topic();
        if (!is_state || message.payload != state_sent_) publish_now(message);
        if (is_state) state_sent_ = message.payload;
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.pop();
        room_.notify_one();
    }
}

std::string MqttPublisher::dropped_cause() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return drop_cause_;
}

bool MqttPublisher::all_sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty() && in_flight() == 0 && !behind_;
}

void MqttPublisher::close_down() {
    std::uint64_t unsent = 0;
    bool backed = false;
    bool behind = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unsent = queue_.size() + queue_.take_dropped();
        backed = backlog_ != nullptr;
        behind = behind_;
    }
    unsent += in_flight();
    if (socket_open_) {
        // A clean goodbye: the broker keeps the last state, drops the will,
        // and holds the availability this says before it.
        if (connected_) publish_now({settings_.address.availability_topic(), MQTT_OFFLINE, true});
        mosquitto_disconnect(client_);
        auto give_up = Clock::now() + std::chrono::seconds(2);
        while (mosquitto_want_write(client_) && Clock::now() < give_up) {
            pollfd watched = {mosquitto_socket(client_), POLLOUT, 0};
            if (watched.fd < 0 || poll(&watched, 1, 100) < 0) break;
            if (mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS) break;
        }
        socket_open_ = false;
        connected_ = false;
    }
    if (backed && (unsent > 0 || behind)) {
        say("the broker " + settings_.address.shown() + " has not acknowledged what the lines of " + settings_.folder +
            "/" + STAMPED_LOG_NAME + " made from byte " + std::to_string(acknowledged_mark_) +
            " on: a follower started again on " + settings_.folder + " sends it");
    } else if (unsent > 0) {
        say(std::to_string(unsent) + " messages could not be sent to the broker " + settings_.address.shown() +
            " before the end");
    }
}

}  // namespace sensorlog::publishing
