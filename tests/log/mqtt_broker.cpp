#include "tests/log/mqtt_broker.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "tests/support/network_server.h"

namespace mqtttest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *PROBE = "probe";

std::string read_whole(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// "topic payload" lines as mosquitto_sub -v prints them.
std::vector<Message> parse_lines(const std::string &text) {
    std::vector<Message> messages;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        std::size_t space = line.find(' ');
        Message message;
        message.topic = line.substr(0, space);
        if (space != std::string::npos) message.payload = line.substr(space + 1);
        messages.push_back(std::move(message));
    }
    return messages;
}

}  // namespace

// A certificate authority and a certificate for 127.0.0.1 signed by it, in dir.
void make_certificates(const std::string &dir) {
    Command command;
    command.words = {"sh", "-c",
                     "cd '" + dir + "' && "
                     "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=test-ca -days 2 && "
                     "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
                     "printf 'subjectAltName=IP:127.0.0.1\\n' > server.ext && "
                     "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
                     "-days 2 -extfile server.ext"};
    command.err = Sink::file(dir + "/openssl.err");
    ChildProcess run;
    if (run.start(command)) run.wait();
}

MqttBroker::MqttBroker(std::string dir, std::optional<BrokerLogin> login, bool tls)
    : dir_(std::move(dir)), port_(free_tcp_port()) {
    std::ofstream config(dir_ + "/mosquitto.conf");
    config << "listener " << port_ << " 127.0.0.1\n"
           << "persistence true\npersistence_location " << dir_ << "/\n"
           // Run by root (in a container), it would switch to a user who cannot read dir.
           << "user " << (geteuid() == 0 ? "root" : "nobody") << "\n"
           << "log_dest file " << dir_ << "/mosquitto.log\n"
           // A whole run comes in a burst under the fast clock, and a queue
           // after an outage: the broker's own bound of 1000 messages
           // waiting for a subscriber would drop some.
           << "max_queued_messages 0\n";
    if (login) {
        // mosquitto_passwd -U turns the plain "user:password" file into hashes.
        std::ofstream(dir_ + "/passwords") << login->user << ':' << login->password << '\n';
        Command hash;
        hash.words = {"mosquitto_passwd", "-U", dir_ + "/passwords"};
        ChildProcess run;
        if (run.start(hash)) run.wait();
        config << "allow_anonymous false\npassword_file " << dir_ << "/passwords\n";
    } else {
        config << "allow_anonymous true\n";
    }
    if (tls) {
        make_certificates(dir_);
        tls_port_ = free_tcp_port();
        while (tls_port_ == port_) tls_port_ = free_tcp_port();
        config << "listener " << tls_port_ << " 127.0.0.1\n"
               << "cafile " << dir_ << "/ca.pem\ncertfile " << dir_ << "/server.pem\nkeyfile " << dir_
               << "/server.key\n";
    }
}

bool MqttBroker::start() {
    Command command;
    command.words = {"mosquitto", "-c", dir_ + "/mosquitto.conf"};
    command.err = Sink::file(dir_ + "/mosquitto.err");
    if (!process_.start(command)) return false;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (listening(port_) && (tls_port_ == 0 || listening(tls_port_))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string MqttBroker::log() const { return read_whole(dir_ + "/mosquitto.log") + read_whole(dir_ + "/mosquitto.err"); }

bool publish(const MqttBroker &broker, const std::string &topic, const std::string &payload) {
    Command command;
    command.words = {"mosquitto_pub", "-h", broker.host(), "-p", std::to_string(broker.port()), "-q", "1",
                     "-t", topic, "-m", payload};
    ChildProcess run;
    return run.start(command) && run.wait() == 0;
}

Subscriber::Subscriber(const MqttBroker &broker, std::string prefix)
    : broker_(broker), prefix_(std::move(prefix)), client_id_("test-sub-" + std::to_string(getpid())) {}

bool Subscriber::start() {
    Command command;
    command.words = {"mosquitto_sub", "-h", broker_.host(), "-p", std::to_string(broker_.port()), "-q", "1",
                     "-c", "-i", client_id_, "-v", "-t", prefix_ + "/#"};
    command.out = Sink::pipe();
    command.err = Sink::pipe();
    if (!process_.start(command)) return false;
    std::string probe_topic = prefix_ + "/" + PROBE;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        publish(broker_, probe_topic, PROBE);
        process_.read_until(Clock::now() + std::chrono::milliseconds(300), [&] {
            return process_.out().find(probe_topic + " " + PROBE + "\n") != std::string::npos;
        });
        if (process_.out().find(probe_topic + " " + PROBE + "\n") != std::string::npos) return true;
        if (!process_.running()) return false;
    }
    return false;
}

std::vector<Message> Subscriber::messages() const {
    std::vector<Message> wanted;
    for (Message &message : parse_lines(process_.out()))
        if (message.topic != prefix_ + "/" + PROBE) wanted.push_back(std::move(message));
    return wanted;
}

std::vector<Message> Subscriber::messages_on(const std::string &topic) const {
    std::vector<Message> wanted;
    for (Message &message : messages())
        if (message.topic == topic) wanted.push_back(std::move(message));
    return wanted;
}

bool Subscriber::wait_for(std::size_t count, std::chrono::seconds deadline) {
    process_.read_until(Clock::now() + deadline, [&] { return messages().size() >= count; });
    return messages().size() >= count;
}

bool Subscriber::wait_until(const std::function<bool()> &done, std::chrono::seconds deadline) {
    process_.read_until(Clock::now() + deadline, done);
    return done();
}

bool Subscriber::wait_for(const std::string &topic, const std::string &payload, std::chrono::seconds deadline) {
    auto seen = [&] {
        for (const Message &message : messages())
            if (message.topic == topic && message.payload == payload) return true;
        return false;
    };
    process_.read_until(Clock::now() + deadline, seen);
    return seen();
}

}  // namespace mqtttest
