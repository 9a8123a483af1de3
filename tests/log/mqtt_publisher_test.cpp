// The publisher against a real mosquitto, read by a real mosquitto_sub:
// every message once and in order, through a broker that goes away and
// comes back or that is not there at the start, a backlog that waits for a
// healthy broker, a full queue that drops the oldest while the broker is
// away and says how many, and a refused login named once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/log/publishing_test.h"
#include "tests/log/tool_runner.h"
#include "tools/log/publishing/mqtt_publisher.h"
#include "tools/log/publishing/mqtt_sink.h"

namespace {

using namespace sensorlog;
using namespace mqtttest;
using namespace std::chrono_literals;

constexpr auto GENEROUS = 60s;
const std::string PREFIX = "lab/bench";

// The publisher's notices, gathered from its thread.
class Notices {
public:
    publishing::MqttPublisher::Notice sink() {
        return [this](const std::string &text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(text);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string &part) const {
        std::size_t n = 0;
        for (const std::string &line : lines()) n += line.find(part) != std::string::npos;
        return n;
    }
    std::string all() const {
        std::string text;
        for (const std::string &line : lines()) text += line + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

publishing::MqttSettings settings_for(const MqttBroker &broker) {
    publishing::MqttSettings settings;
    settings.address = *publishing::parse_mqtt_url(broker.url(PREFIX));
    // Short waits between attempts, so that a test does not wait for the back-off.
    settings.first_backoff = 100ms;
    settings.longest_backoff = 400ms;
    return settings;
}

std::unique_ptr<publishing::MqttPublisher> start_publisher(const publishing::MqttSettings &settings, Notices &notices) {
    std::string problem;
    auto publisher = publishing::MqttPublisher::start(settings, notices.sink(), problem);
    EXPECT_TRUE(publisher) << problem;
    return publisher;
}

// Waits for the publisher to be back with the broker: finishing while the
// broker is away does not wait for it.
void wait_connected(const publishing::MqttPublisher &publisher) {
    auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    while (!publisher.counts().connected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(publisher.counts().connected);
}

std::string numbered(int i) { return "{\"sample\":" + std::to_string(i) + "}"; }

// Every sample from first to last came once, in order (waited for up to
// the last one, and a little longer for one that came twice to show).
void expect_samples(Subscriber &subscriber, int first, int last) {
    EXPECT_TRUE(subscriber.wait_for(PREFIX + "/sample", numbered(last), GENEROUS));
    subscriber.wait_for(PREFIX + "/sample", "never", 1s);
    auto samples = subscriber.messages_on(PREFIX + "/sample");
    std::map<std::string, int> times;
    for (const Message &sample : samples) times[sample.payload]++;
    std::string wrong;
    for (int i = first; i <= last; i++)
        if (times[numbered(i)] != 1) wrong += std::to_string(i) + " came " + std::to_string(times[numbered(i)]) + "x; ";
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(last - first + 1)) << wrong;
    for (int i = first; i <= last; i++) EXPECT_EQ(samples[i - first].payload, numbered(i)) << i;
}

// The message the broker keeps on topic, as a subscriber that comes now reads it.
std::string retained_on(const MqttBroker &broker, const std::string &topic) {
    Command late;
    late.words = {"mosquitto_sub", "-h", broker.host(), "-p", std::to_string(broker.port()), "-t", topic,
                  "-C", "1", "-W", "20"};
    late.out = Sink::pipe();
    ChildProcess reader;
    if (!reader.start(late)) return "mosquitto_sub did not start";
    reader.read_until(std::chrono::steady_clock::now() + GENEROUS);
    return reader.out();
}

struct BrokerTest : PublishingTest {
    BrokerTest() : PublishingTest({PREFIX}) {}
};

// A broker that takes one login only.
struct LoginBrokerTest : PublishingTest {
    LoginBrokerTest() : PublishingTest({PREFIX, true, false, BrokerLogin{"bench", "right-one"}}) {}
};

TEST_F(BrokerTest, EveryMessageArrivesOnceInOrderAndTheStateIsRetained) {
    Notices notices;
    auto publisher = start_publisher(settings_for(broker), notices);
    ASSERT_TRUE(publisher);
    publisher->set_state("running");
    for (int i = 0; i < 1000; i++) {
        publisher->publish_sample(numbered(i));
        if (i % 100 == 0) publisher->publish_event("{\"kind\":\"tick\",\"at\":" + std::to_string(i) + "}");
    }
    publisher->set_state("ended");
    publisher->finish(GENEROUS);
    EXPECT_EQ(publisher->counts().dropped, 0u);
    expect_samples(subscriber, 0, 999);
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/state", "ended", GENEROUS));
    auto events = subscriber.messages_on(PREFIX + "/event");
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[9].payload, "{\"kind\":\"tick\",\"at\":900}");
    // Samples and events keep their order between each other too.
    auto all = subscriber.messages();
    std::size_t tick = 0;
    while (all[tick].topic != PREFIX + "/event") tick++;
    EXPECT_EQ(all[tick - 1].payload, numbered(0));
    EXPECT_EQ(all[tick + 1].payload, numbered(1));
    EXPECT_EQ(notices.all(), "");
    // The state and the availability stay for a subscriber that comes
    // later: the tool left cleanly, so no last will, and said it was offline.
    EXPECT_EQ(retained_on(broker, PREFIX + "/state"), "ended\n");
    EXPECT_EQ(retained_on(broker, PREFIX + "/availability"), "offline\n");
    auto availability = subscriber.messages_on(PREFIX + "/availability");
    ASSERT_FALSE(availability.empty());
    EXPECT_EQ(availability.front().payload, "online");
}

TEST_F(BrokerTest, ABrokerThatGoesAwayAndComesBackLosesNothingAndRepeatsNothing) {
    Notices notices;
    auto publisher = start_publisher(settings_for(broker), notices);
    ASSERT_TRUE(publisher);
    for (int i = 0; i < 100; i++) publisher->publish_sample(numbered(i));
    // All acknowledged to the publisher, and the subscriber's own
    // acknowledgements with the broker: a message the broker had not seen
    // acknowledged by the subscriber it would deliver again, as QoS 1 allows.
    auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    while (publisher->counts().sent < 101 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/sample", numbered(99), GENEROUS));
    std::this_thread::sleep_for(500ms);
    broker.stop();
    // Published while the broker is away: kept in the queue.
    for (int i = 100; i < 200; i++) {
        publisher->publish_sample(numbered(i));
        if (i % 20 == 0) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(broker.start()) << broker.log();
    for (int i = 200; i < 300; i++) publisher->publish_sample(numbered(i));
    wait_connected(*publisher);
    publisher->finish(GENEROUS);
    expect_samples(subscriber, 0, 299);
    // Named once when it went, once when it came back.
    EXPECT_EQ(notices.count("cannot reach the broker"), 1u) << notices.all();
    EXPECT_EQ(notices.count("connected to the broker"), 1u) << notices.all();
}

TEST_F(BrokerTest, ABrokerDownAtTheStartGetsEverythingOnceItIsUp) {
    // The subscriber's session is made, then the broker goes away with it in its store.
    broker.stop();
    Notices notices;
    auto publisher = start_publisher(settings_for(broker), notices);
    ASSERT_TRUE(publisher);
    publisher->set_state("running");
    for (int i = 0; i < 50; i++) publisher->publish_sample(numbered(i));
    std::this_thread::sleep_for(1s);  // a few attempts fail
    EXPECT_EQ(notices.count("cannot reach the broker 127.0.0.1:" + std::to_string(broker.port())), 1u)
        << notices.all();
    ASSERT_TRUE(broker.start()) << broker.log();
    wait_connected(*publisher);
    publisher->finish(GENEROUS);
    expect_samples(subscriber, 0, 49);
    EXPECT_EQ(subscriber.messages_on(PREFIX + "/state").back().payload, "running");
}

TEST_F(BrokerTest, AFullQueueDropsTheOldestAndTheBrokerHearsHowMany) {
    broker.stop();
    publishing::MqttSettings settings = settings_for(broker);
    settings.queue_capacity = 10;
    Notices notices;
    auto publisher = start_publisher(settings, notices);
    ASSERT_TRUE(publisher);
    for (int i = 0; i < 25; i++) publisher->publish_sample(numbered(i));
    ASSERT_TRUE(broker.start()) << broker.log();
    wait_connected(*publisher);
    publisher->finish(GENEROUS);
    EXPECT_EQ(publisher->counts().dropped, 15u);
    expect_samples(subscriber, 15, 24);
    auto events = subscriber.messages_on(PREFIX + "/event");
    ASSERT_EQ(events.size(), 1u);
    // The follower's event of that kind, with its fields.
    EXPECT_NE(events[0].payload.find("\"kind\":\"messages-dropped\""), std::string::npos) << events[0].payload;
    EXPECT_NE(events[0].payload.find("\"broker\":\"127.0.0.1:" + std::to_string(broker.port()) + "\",\"count\":15}"),
              std::string::npos)
        << events[0].payload;
    // The count comes where the gap is: before the first sample kept.
    auto all = subscriber.messages();
    std::size_t first_sample = 0;
    while (all[first_sample].topic != PREFIX + "/sample") first_sample++;
    EXPECT_EQ(all[first_sample - 1].topic, PREFIX + "/event");
    EXPECT_EQ(notices.count("is full (10 messages) while the broker 127.0.0.1:" + std::to_string(broker.port()) +
                            " could not be reached"),
              1u)
        << notices.all();
    EXPECT_EQ(notices.count("15 messages were dropped while the broker"), 1u) << notices.all();
}

// A backlog far larger than the queue, to a broker that is up the whole
// time: the caller is held while the broker catches up, and nothing goes.
TEST_F(BrokerTest, AFullQueueToAHealthyBrokerHoldsTheCallerAndDropsNothing) {
    publishing::MqttSettings settings = settings_for(broker);
    settings.queue_capacity = 10;
    Notices notices;
    auto publisher = start_publisher(settings, notices);
    ASSERT_TRUE(publisher);
    constexpr int BACKLOG = 3000;
    for (int i = 0; i < BACKLOG; i++) publisher->publish_sample(numbered(i));
    publisher->finish(GENEROUS);
    EXPECT_EQ(publisher->counts().dropped, 0u);
    expect_samples(subscriber, 0, BACKLOG - 1);
    EXPECT_EQ(notices.count("dropped"), 0u) << notices.all();
}

// Through the follower's sink: what the full queue dropped becomes an event
// of the follower's, for the events file; handed back to the sink it is not
// published a second time.
TEST_F(BrokerTest, TheSinkTellsTheFollowerWhatTheFullQueueDropped) {
    broker.stop();
    publishing::MqttSettings settings = settings_for(broker);
    settings.queue_capacity = 10;
    Notices notices;
    std::string problem;
    auto sink = publishing::MqttSink::start(settings, "", notices.sink(), problem);
    ASSERT_TRUE(sink) << problem;
    std::vector<following::Event> told;
    sink->tell_through([&told](const following::Event &event) { told.push_back(event); });
    for (int i = 0; i < 25; i++) {
        following::SampleRecord sample;
        sample.run = 1;
        sample.number = i;
        sink->sample(sample);
    }
    ASSERT_TRUE(broker.start()) << broker.log();
    auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    while (told.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        sink->tick(text::WallClock::now());
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, following::EventKind::messages_dropped);
    EXPECT_EQ(told[0].field("count"), "15");
    EXPECT_EQ(told[0].field("broker"), "127.0.0.1:" + std::to_string(broker.port()));
    sink->event(told[0]);
    sink->tick(text::WallClock::now());
    EXPECT_EQ(told.size(), 1u) << "told once";
    sink->finish(text::WallClock::now());
    subscriber.wait_for(PREFIX + "/sample", "never", 1s);  // a little longer, for a second copy to show
    EXPECT_EQ(subscriber.messages_on(PREFIX + "/event").size(), 1u);
    EXPECT_EQ(subscriber.messages_on(PREFIX + "/sample").size(), 10u);
}

// With an output folder, a line that log.txt could not take (a full disk)
// has only the queue in memory: with the broker away, what finds the queue
// full is dropped (the queue may hold lines that log.txt keeps, which must
// not go), counted, and named with that cause.
TEST_F(BrokerTest, WithAFolderTheLinesLogTxtCouldNotTakeAreDroppedOnceTheQueueIsFullAndSaidWhy) {
    broker.stop();
    logtest::write_file(dir + "/log.txt", "");
    publishing::MqttSettings settings = settings_for(broker);
    settings.folder = dir;
    Notices notices;
    auto publisher = start_publisher(settings, notices);
    ASSERT_TRUE(publisher);
    ASSERT_TRUE(publisher->open_backlog());
    constexpr int LINES = 600;  // the queue holds 500 with a folder behind it
    for (int i = 0; i < LINES; i++) {
        publisher->line_written(0, 0);
        publisher->publish_from_line({PREFIX + "/sample", numbered(i), false});
    }
    ASSERT_TRUE(broker.start()) << broker.log();
    wait_connected(*publisher);
    publisher->finish(GENEROUS);
    EXPECT_EQ(publisher->counts().dropped, 100u);
    expect_samples(subscriber, 0, 499);
    auto events = subscriber.messages_on(PREFIX + "/event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].payload.find("\"kind\":\"messages-dropped\""), std::string::npos) << events[0].payload;
    EXPECT_NE(events[0].payload.find("\"count\":100}"), std::string::npos) << events[0].payload;
    EXPECT_EQ(notices.count("100 messages were dropped as " + dir + "/log.txt could not take their lines"), 1u)
        << notices.all();
    EXPECT_EQ(notices.count("cannot take wait for the broker in memory only"), 1u) << notices.all();
}

TEST_F(LoginBrokerTest, ARefusedLoginIsNamedOnceWithItsReasonAndThePasswordNowhere) {
    publishing::MqttSettings settings = settings_for(broker);
    settings.login = publishing::MqttLogin{"bench", std::string("wrong-one")};
    Notices notices;
    auto publisher = start_publisher(settings, notices);
    ASSERT_TRUE(publisher);
    publisher->publish_sample(numbered(0));
    // Several attempts, at the test's short back-off.
    std::this_thread::sleep_for(2s);
    publisher->finish(0ms);
    EXPECT_EQ(notices.count("refused the connection: Connection Refused: not authorised."), 1u) << notices.all();
    EXPECT_EQ(notices.all().find("wrong-one"), std::string::npos);
    EXPECT_EQ(notices.count("1 messages could not be sent"), 1u) << notices.all();

    // The right password gets through.
    settings.login->password = "right-one";
    Notices good;
    auto accepted = start_publisher(settings, good);
    ASSERT_TRUE(accepted);
    accepted->publish_sample(numbered(0));
    accepted->finish(GENEROUS);
    EXPECT_EQ(accepted->counts().sent, 3u) << good.all();  // the availability, the state and the sample
    EXPECT_EQ(good.all(), "");
}

}  // namespace
