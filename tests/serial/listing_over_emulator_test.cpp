// The serial driver's listing of a network behind a bad line: the driver
// core over the serial ports, in process, against the adapter emulator, whose
// search accelerator replies are spoilt with random bits. Every pass is a
// session of its own, a search from the first device to the last, as the
// program's passes are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/driver_core.h"
#include "rom/rom.h"
#include "serial/serial_ports.h"
#include "tests/support/emulator_runner.h"
#include "tests/support/scenario_text.h"

namespace {

using scenario::adapter_on;
using scenario::plain_device;
using scenario::QUICK;

constexpr int16_t PORT = 3;
constexpr int PASSES = 1000;

// Two devices whose ROM numbers part at the second bit, as the default
// network's do, and a third that parts from the first far down its serial
// number.
const std::vector<rom::Rom> ON_THE_NETWORK = {
    {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56},
    {0xA2, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x82},
    {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x67, 0x08},
};

std::string rom_words(const rom::Rom &rom) {
    std::string text;
    for (uint8_t byte : rom) {
        char word[4];
        std::snprintf(word, sizeof word, "%02X ", byte);
        text += word;
    }
    return text.substr(0, text.size() - 1);
}

std::string network(double spoilt_share) {
    std::string text = QUICK + adapter_on(PORT, "[adapter.serial]\nsearch_reply_corrupted = " +
                                                    std::to_string(spoilt_share) +
                                                    "\nsearch_reply_spoils = \"random\"\nseed = 7\n");
    for (const rom::Rom &rom : ON_THE_NETWORK) text += plain_device(rom_words(rom));
    return text;
}

bool on_the_network(const rom::Rom &rom) {
    return std::find(ON_THE_NETWORK.begin(), ON_THE_NETWORK.end(), rom) != ON_THE_NETWORK.end();
}

// One pass: a session, the search from the first device on, the session
// ended. The ROM numbers listed, in order.
std::vector<rom::Rom> list_devices(core::DriverCore &driver) {
    std::vector<rom::Rom> listed;
    int32_t handle = driver.start_session(PORT, PORT_TYPE_SERIAL);
    if (handle <= 0) return listed;
    if (driver.setup(handle) == 1) {
        std::array<uint8_t, 5120> area{};
        for (int16_t first = 1; driver.search(handle, area.data(), first, 1, rom::ROM_SEARCH) == 1; first = 0) {
            std::array<int16_t, 8> words{};
            driver.rom(handle, area.data(), words.data());
            rom::Rom rom{};
            std::transform(words.begin(), words.end(), rom.begin(), [](int16_t word) { return static_cast<uint8_t>(word); });
            listed.push_back(rom);
        }
    }
    driver.end_session(handle);
    return listed;
}

// The share of the accelerator's reply bytes spoilt.
class SerialListing : public testing::TestWithParam<double> {};

TEST_P(SerialListing, SpoiltSearchRepliesNeverListADeviceThatIsNotThere) {
    EmulatorRun emulator(network(GetParam()));
    ASSERT_TRUE(emulator.ready());
    setenv("ONEWIRE_COM3", emulator.link(PORT).c_str(), 1);
    core::DriverCore driver(std::make_unique<serial::SerialPorts>(serial::open_port, nullptr));
    int whole = 0;
    size_t devices_listed = 0;
    for (int pass = 0; pass < PASSES; pass++) {
        std::vector<rom::Rom> listed = list_devices(driver);
        for (const rom::Rom &rom : listed) EXPECT_TRUE(on_the_network(rom)) << "pass " << pass << " lists " << rom_words(rom);
        if (listed.size() == ON_THE_NETWORK.size()) whole++;
        devices_listed += listed.size();
    }
    long long spoilt = figure(figures_line_of(emulator.stop(), "COM3 total"), "corrupted");
    std::printf("%d of %d passes list every device, %zu devices listed in all; %lld replies spoilt\n", whole, PASSES,
                devices_listed, spoilt);
    EXPECT_GT(spoilt, PASSES) << "too few search replies spoilt";
    // The devices that are there are still found, and confirmed, now and then
    // (at 20%, about one pass in ten finds the first of them).
    EXPECT_GT(devices_listed, static_cast<size_t>(PASSES / 20));
}

INSTANTIATE_TEST_SUITE_P(Shares, SerialListing, testing::Values(0.10, 0.20));

}  // namespace
