#include "emulator/serial_config.h"

#include "devices/config_reader.h"

namespace emulator {
namespace {

using devices::config_reader::allow_keys;
using devices::config_reader::boolean;
using devices::config_reader::fail;
using devices::config_reader::fault_rule;
using devices::config_reader::integer;
using devices::config_reader::number;

UncalibratedLowRate uncalibrated_low_rate(const toml::table &table) {
    const toml::node *node = table.get("uncalibrated_low_rate");
    if (node == nullptr) return UncalibratedLowRate::Reset;
    std::optional<std::string> value = node->value_exact<std::string>();
    if (value == "reset") return UncalibratedLowRate::Reset;
    if (value == "calibration") return UncalibratedLowRate::Calibration;
    fail(*node, "'uncalibrated_low_rate' must be \"reset\" or \"calibration\"");
}

SearchSpoil search_reply_spoils(const toml::table &table) {
    const toml::node *node = table.get("search_reply_spoils");
    if (node == nullptr) return SearchSpoil::Rom;
    std::optional<std::string> value = node->value_exact<std::string>();
    if (value == "rom") return SearchSpoil::Rom;
    if (value == "path") return SearchSpoil::Path;
    if (value == "random") return SearchSpoil::Random;
    fail(*node, "'search_reply_spoils' must be \"rom\", \"path\" or \"random\"");
}

// Ticks that come late by more than their spacing would overtake each other.
int latency_jitter_ms(const toml::table &table, int latency_ms) {
    const toml::node *node = table.get("latency_jitter_ms");
    if (node == nullptr) return 0;
    std::optional<int64_t> value = node->value_exact<int64_t>();
    if (!value || *value < 0 || *value > latency_ms)
        fail(*node, "'latency_jitter_ms' must be from 0 to 'latency_ms' (" + std::to_string(latency_ms) + ")");
    return static_cast<int>(*value);
}

SerialConfig read_serial(const toml::table &table) {
    allow_keys(table, "'serial'",
               {"chip", "unplug_after_detections", "unplug_after_replies", "replug_after_s", "shorted",
                "reply_delay_us", "reply_corrupted", "reply_dropped", "search_reply_corrupted", "seed", "latency_ms",
                "latency_jitter_ms", "uncalibrated_low_rate", "reset_byte_calibrates", "search_reply_spoils",
                "power_up_ms", "flood_after_replies", "flood_for_s"});
    const int64_t big = INT64_MAX / 2;
    SerialConfig serial;
    serial.chip = boolean(table, "chip", true);
    serial.unplug_after_detections = integer(table, "unplug_after_detections", 0, 0, big);
    serial.unplug_after_replies = integer(table, "unplug_after_replies", 0, 0, big);
    serial.replug_after_s = number(table, "replug_after_s", 0.0, 0.0, 1e6);
    serial.shorted = boolean(table, "shorted", false);
    serial.reply_delay_us = integer(table, "reply_delay_us", 0, 0, 60'000'000);
    serial.reply_corrupted = fault_rule(table, "reply_corrupted");
    serial.reply_dropped = fault_rule(table, "reply_dropped");
    serial.search_reply_corrupted = fault_rule(table, "search_reply_corrupted");
    serial.seed = static_cast<uint64_t>(integer(table, "seed", 1, 0, big));
    serial.latency_ms = static_cast<int>(integer(table, "latency_ms", 0, 0, 255));
    serial.latency_jitter_ms = latency_jitter_ms(table, serial.latency_ms);
    serial.uncalibrated_low_rate = uncalibrated_low_rate(table);
    serial.reset_byte_calibrates = boolean(table, "reset_byte_calibrates", false);
    serial.search_reply_spoils = search_reply_spoils(table);
    serial.power_up_ms = integer(table, "power_up_ms", 0, 0, 60'000);
    serial.flood_after_replies = integer(table, "flood_after_replies", 0, 0, big);
    serial.flood_for_s = number(table, "flood_for_s", 1.0, 0.0, 3600.0);
    return serial;
}

// Collects the tables as the description reader meets them; an adapter
// without one keeps the defaults.
devices::config_reader::SerialTableReader into(std::vector<SerialConfig> &serial) {
    return [&serial](size_t adapter, const toml::table &table) {
        if (serial.size() <= adapter) serial.resize(adapter + 1);
        serial[adapter] = read_serial(table);
    };
}

bool finish(bool read, EmulatorConfig &config) {
    if (read) config.serial.resize(config.network.adapters.size());
    else config.serial.clear();
    return read;
}

}  // namespace

bool parse_emulator_config(const std::string &text, const std::string &source, EmulatorConfig &config,
                           std::string &error) {
    config.serial.clear();
    bool read = devices::config_reader::parse_network(text, source, config.network, error, into(config.serial));
    return finish(read, config);
}

bool load_emulator_config(const std::string &path, EmulatorConfig &config, std::string &error) {
    config.serial.clear();
    bool read = devices::config_reader::load_network(path, config.network, error, into(config.serial));
    return finish(read, config);
}

}  // namespace emulator
