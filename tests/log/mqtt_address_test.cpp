// Where to publish and as whom: broker URLs, read or refused with a reason
// that never repeats a password; login files refused unless only their
// owner can read them; the login in the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/log/tool_runner.h"
#include "tools/log/publishing/mqtt_address.h"
#include "tools/log/publishing/mqtt_login.h"

namespace {

using namespace sensorlog;

struct GoodUrl {
    const char *url;
    bool tls;
    const char *host;
    int port;
    const char *prefix;
};

TEST(MqttAddress, ReadsHostPortAndPrefix) {
    const GoodUrl cases[] = {
        {"mqtt://broker/lab", false, "broker", 1883, "lab"},
        {"mqtt://broker.example.org:1884/lab/bench-1", false, "broker.example.org", 1884, "lab/bench-1"},
        {"mqtts://10.0.0.7/benches", true, "10.0.0.7", 8883, "benches"},
        {"mqtts://[::1]:9883/a/b/c", true, "::1", 9883, "a/b/c"},
        {"mqtt://[fe80::1]/x", false, "fe80::1", 1883, "x"},
    };
    for (const GoodUrl &c : cases) {
        auto address = publishing::parse_mqtt_url(c.url);
        ASSERT_TRUE(address) << c.url << ": " << address.reason();
        EXPECT_EQ(address->tls, c.tls) << c.url;
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->port, c.port) << c.url;
        EXPECT_EQ(address->prefix, c.prefix) << c.url;
    }
    auto address = publishing::parse_mqtt_url("mqtt://[::1]:1884/lab/bench");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->sample_topic(), "lab/bench/sample");
    EXPECT_EQ(address->event_topic(), "lab/bench/event");
    EXPECT_EQ(address->state_topic(), "lab/bench/state");
    EXPECT_EQ(address->shown(), "[::1]:1884");
}

struct BadUrl {
    const char *url;
    const char *problem;  // a part of the message
};

TEST(MqttAddress, RefusesWhatIsNotABrokerUrlAndSaysWhy) {
    const BadUrl cases[] = {
        {"", "must be mqtt://host[:port]/PREFIX"},
        {"http://broker/lab", "must be mqtt://host[:port]/PREFIX"},
        {"mqtt:/broker/lab", "must be mqtt://host[:port]/PREFIX"},
        {"mqtt:///lab", "names no host"},
        {"mqtt://bro ker/lab", "not a host name"},
        {"mqtt://broker", "names no topic prefix"},
        {"mqtt://broker/", "names no topic prefix"},
        {"mqtt://broker:/lab", "port that is not a number from 1 to 65535"},
        {"mqtt://broker:0/lab", "port that is not a number"},
        {"mqtt://broker:65536/lab", "port that is not a number"},
        {"mqtt://broker:18x3/lab", "port that is not a number"},
        {"mqtt://[::1/lab", "no closing ']'"},
        {"mqtt://[::1]x/lab", "other than ':port'"},
        {"mqtt://[host]/lab", "not an IPv6 address"},
        {"mqtt://broker/lab/+/x", "wildcard"},
        {"mqtt://broker/lab/#", "wildcard"},
        {"mqtt://broker/lab//x", "empty level"},
        {"mqtt://broker/lab/", "empty level"},
        {"mqtt://broker/lab?x=1", "query"},
    };
    for (const BadUrl &c : cases) {
        auto address = publishing::parse_mqtt_url(c.url);
        ASSERT_FALSE(address) << c.url;
        EXPECT_NE(address.reason().find(c.problem), std::string::npos) << c.url << ": " << address.reason();
    }
}

TEST(MqttAddress, RefusesALoginInTheUrlWithoutRepeatingIt) {
    for (const char *url : {"mqtt://bench:s3cret@broker/lab", "mqtts://s3cret@broker:8883/lab"}) {
        auto address = publishing::parse_mqtt_url(url);
        ASSERT_FALSE(address) << url;
        EXPECT_NE(address.reason().find("--mqtt-auth"), std::string::npos) << address.reason();
        EXPECT_EQ(address.reason().find("s3cret"), std::string::npos) << address.reason();
    }
}

std::string login_file(const std::string &text, mode_t mode) {
    std::string path = logtest::scratch_dir() + "/login";
    logtest::write_file(path, text);
    chmod(path.c_str(), mode);
    return path;
}

struct LoginCase {
    std::string text;
    std::string user;
    std::optional<std::string> password;
};

TEST(MqttLogin, ReadsTheUserAndThePasswordOfAFileOnlyItsOwnerCanRead) {
    const LoginCase cases[] = {
        {"bench\ns3cret\n", "bench", "s3cret"},
        {"bench\r\ns3 cr:et\r\n", "bench", "s3 cr:et"},  // CR LF; spaces and colons belong to the password
        {"bench\ns3cret", "bench", "s3cret"},
        {"bench\n", "bench", std::nullopt},
        {"bench", "bench", std::nullopt},
        {"bench\n\n", "bench", ""},  // an empty password is a password
    };
    for (const LoginCase &c : cases) {
        auto login = publishing::read_login_file(login_file(c.text, 0600));
        ASSERT_TRUE(login) << login.reason();
        EXPECT_EQ(login->user, c.user);
        EXPECT_EQ(login->password, c.password);
    }
}

TEST(MqttLogin, RefusesAFileOthersMayReadAndNeverShowsItsPassword) {
    for (mode_t mode : {0640, 0604, 0620, 0602, 0644}) {
        std::string path = login_file("bench\ns3cret\n", mode);
        auto login = publishing::read_login_file(path);
        ASSERT_FALSE(login) << std::oct << mode;
        EXPECT_NE(login.reason().find("chmod 600"), std::string::npos) << login.reason();
        EXPECT_EQ(login.reason().find("s3cret"), std::string::npos);
    }
    const struct {
        std::string path;
        const char *problem;
    } refused[] = {
        {login_file("\ns3cret\n", 0600), "names no user"},
        {logtest::scratch_dir() + "/missing", "No such file"},
        {logtest::scratch_dir(), "not a plain file"},
    };
    for (const auto &c : refused) {
        auto login = publishing::read_login_file(c.path);
        ASSERT_FALSE(login) << c.path;
        EXPECT_NE(login.reason().find(c.problem), std::string::npos) << login.reason();
    }
}

TEST(MqttLogin, TakesTheLoginFromTheEnvironment) {
    unsetenv(publishing::MQTT_USER_VARIABLE);
    unsetenv(publishing::MQTT_PASSWORD_VARIABLE);
    auto none = publishing::login_from_environment();
    ASSERT_TRUE(none) << "no login is no mistake";
    EXPECT_FALSE(*none);

    setenv(publishing::MQTT_PASSWORD_VARIABLE, "s3cret", 1);
    auto password_alone = publishing::login_from_environment();
    ASSERT_FALSE(password_alone);
    EXPECT_NE(password_alone.reason().find("SENSORTEST_MQTT_USER is not"), std::string::npos) << password_alone.reason();

    setenv(publishing::MQTT_USER_VARIABLE, "bench", 1);
    auto found = publishing::login_from_environment();
    ASSERT_TRUE(found && *found);
    auto &login = *found;
    EXPECT_EQ(login->user, "bench");
    EXPECT_EQ(login->password, "s3cret");
    unsetenv(publishing::MQTT_USER_VARIABLE);
    unsetenv(publishing::MQTT_PASSWORD_VARIABLE);
}

}  // namespace
