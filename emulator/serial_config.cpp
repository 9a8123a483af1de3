#include "emulator/serial_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "devices/config_reader.h"

namespace emulator {
namespace {

using devices::config_reader::allow_keys;
using devices::config_reader::boolean;
using devices::config_reader::fault_rule;
using devices::config_reader::first_failure;
using devices::config_reader::integer;
using devices::config_reader::into;
using devices::config_reader::mistake_at;
using devices::config_reader::number;

outcome::Result<UncalibratedLowRate> uncalibrated_low_rate(const toml::table &table) {
    const toml::node *node = table.get("uncalibrated_low_rate");
    if (node == nullptr) return UncalibratedLowRate::Reset;
    std::optional<std::string> value = node->value_exact<std::string>();
    if (value == "reset") return UncalibratedLowRate::Reset;
    if (value == "calibration") return UncalibratedLowRate::Calibration;
    return mistake_at(*node, "'uncalibrated_low_rate' must be \"reset\" or \"calibration\"");
}

outcome::Result<SearchSpoil> search_reply_spoils(const toml::table &table) {
    const toml::node *node = table.get("search_reply_spoils");
    if (node == nullptr) return SearchSpoil::Rom;
    std::optional<std::string> value = node->value_exact<std::string>();
    if (value == "rom") return SearchSpoil::Rom;
    if (value == "path") return SearchSpoil::Path;
    if (value == "random") return SearchSpoil::Random;
    return mistake_at(*node, "'search_reply_spoils' must be \"rom\", \"path\" or \"random\"");
}

// Ticks that come late by more than their spacing would overtake each other.
outcome::Result<int> latency_jitter_ms(const toml::table &table, int latency_ms) {
    const toml::node *node = table.get("latency_jitter_ms");
    if (node == nullptr) return 0;
    std::optional<int64_t> value = node->value_exact<int64_t>();
    if (!value || *value < 0 || *value > latency_ms)
        return mistake_at(*node, "'latency_jitter_ms' must be from 0 to 'latency_ms' (" + std::to_string(latency_ms) + ")");
    return static_cast<int>(*value);
}

outcome::Done read_serial(const toml::table &table, SerialConfig &serial) {
    const int64_t big = INT64_MAX / 2;
    outcome::Done read = first_failure({
        allow_keys(table, "'serial'",
                   {"chip", "unplug_after_detections", "unplug_after_replies", "replug_after_s", "shorted",
                    "reply_delay_us", "reply_corrupted", "reply_dropped", "search_reply_corrupted", "seed",
                    "latency_ms", "latency_jitter_ms", "uncalibrated_low_rate", "reset_byte_calibrates",
                    "search_reply_spoils", "power_up_ms", "flood_after_replies", "flood_for_s"}),
        into(serial.chip, boolean(table, "chip", true)),
        into(serial.unplug_after_detections, integer(table, "unplug_after_detections", 0, 0, big)),
        into(serial.unplug_after_replies, integer(table, "unplug_after_replies", 0, 0, big)),
        into(serial.replug_after_s, number(table, "replug_after_s", 0.0, 0.0, 1e6)),
        into(serial.shorted, boolean(table, "shorted", false)),
        into(serial.reply_delay_us, integer(table, "reply_delay_us", 0, 0, 60'000'000)),
        into(serial.reply_corrupted, fault_rule(table, "reply_corrupted")),
        into(serial.reply_dropped, fault_rule(table, "reply_dropped")),
        into(serial.search_reply_corrupted, fault_rule(table, "search_reply_corrupted")),
        into(serial.seed, integer(table, "seed", 1, 0, big)),
        into(serial.latency_ms, integer(table, "latency_ms", 0, 0, 255)),
    });
    if (!read) return read;
    return first_failure({
        into(serial.latency_jitter_ms, latency_jitter_ms(table, serial.latency_ms)),
        into(serial.uncalibrated_low_rate, uncalibrated_low_rate(table)),
        into(serial.reset_byte_calibrates, boolean(table, "reset_byte_calibrates", false)),
        into(serial.search_reply_spoils, search_reply_spoils(table)),
        into(serial.power_up_ms, integer(table, "power_up_ms", 0, 0, 60'000)),
        into(serial.flood_after_replies, integer(table, "flood_after_replies", 0, 0, big)),
        into(serial.flood_for_s, number(table, "flood_for_s", 1.0, 0.0, 3600.0)),
    });
}

// Collects the tables as the description reader meets them; an adapter
// without one keeps the defaults.
devices::config_reader::SerialTableReader collect_into(std::vector<SerialConfig> &serial) {
    return [&serial](size_t adapter, const toml::table &table) {
        if (serial.size() <= adapter) serial.resize(adapter + 1);
        return read_serial(table, serial[adapter]);
    };
}

// The whole file; false with errno set when it cannot be read (a folder cannot).
bool read_file(const std::string &path, std::string &text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
    return std::ferror(file.get()) == 0;
}

// The description read, or its mistake in error; on a mistake config is left empty.
bool finish(const outcome::Result<devices::NetworkConfig> &read, EmulatorConfig &config, std::string &error) {
    if (!read) {
        error = read.reason();
        config.network = devices::NetworkConfig{};
        config.serial.clear();
        return false;
    }
    config.network = *read;
    config.serial.resize(config.network.adapters.size());
    return true;
}

}  // namespace

bool parse_emulator_config(const std::string &text, const std::string &source, EmulatorConfig &config,
                           std::string &error) {
    config.serial.clear();
    return finish(devices::config_reader::parse_network(text, source, collect_into(config.serial)), config, error);
}

bool load_emulator_config(const std::string &path, EmulatorConfig &config, std::string &error) {
    std::string text;
    if (!read_file(path, text)) {
        error = path + ": cannot be read: " + std::strerror(errno);
        config = EmulatorConfig{};
        return false;
    }
    return parse_emulator_config(text, path, config, error);
}

}  // namespace emulator
