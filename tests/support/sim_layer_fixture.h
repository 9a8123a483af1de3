// Common ground for tests of the program's layers against a simulated network
// in the test process (see sim_driver.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "devices/config.h"
#include "sim/network.h"
#include "tests/doubles/sim_driver.h"
#include "wire/error.h"
#include "wire/session.h"

class SimLayerTest : public ::testing::Test {
protected:
    // Builds the network from a description (bus time off) and points the
    // driver calls at it.
    void use_network(const std::string &description) {
        auto config = devices::parse_network("[sim]\nbus_time = false\n" + description, "test");
        ASSERT_TRUE(config) << config.reason();
        installed.reset();
        network = std::make_unique<sim::Network>(*config, clock);
        installed.emplace(network.get(), &clock);
    }
    void TearDown() override {
        for (int portnum = 0; portnum < MAX_PORTNUM; portnum++)
            if (session_handle(portnum) != 0) session_close(portnum);
        for (int i = 0; i < ERROR_STACK_SIZE; i++) error_pop();
    }

    devices::ManualClock clock;
    std::unique_ptr<sim::Network> network;
    std::optional<sim_driver::Installed> installed;  // ends before the network and the clock
};
