// The fixture of every publishing test (the MQTT, metrics and collector
// tests): a scratch folder with the log's place in it, and, as the test
// asks, a real broker started there with a subscriber on PREFIX/#.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/log/mqtt_broker.h"
#include "tests/log/tool_runner.h"

namespace mqtttest {

struct BrokerSetup {
    std::string prefix;
    bool broker = true;
    bool subscriber = true;
    std::optional<BrokerLogin> login;  // the only login the broker takes; none: anonymous clients
    bool tls = false;                  // a second port for TLS
};

class PublishingTest : public ::testing::Test {
protected:
    explicit PublishingTest(BrokerSetup setup = {"lab/bench", false, false})
        : setup_(std::move(setup)), broker(dir, setup_.login, setup_.tls), subscriber(broker, setup_.prefix) {}

    void SetUp() override {
        if (!setup_.broker) return;
        ASSERT_TRUE(broker.start()) << broker.log() << logtest::read_file(dir + "/openssl.err");
        if (setup_.subscriber) ASSERT_TRUE(subscriber.start()) << broker.log();
    }

private:
    BrokerSetup setup_;

protected:
    std::string dir = logtest::scratch_dir();
    std::string log = dir + "/run.log";
    MqttBroker broker;
    Subscriber subscriber;
};

}  // namespace mqtttest
