#include "devices/config.h"

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "devices/config_reader.h"

namespace devices {

const char *const DEFAULT_NETWORK = R"(# The network used when no file is named.
[[adapter]]
port = 3

[[adapter.device]]
rom = "A2 01 02 03 04 05 06 82"
pressure = 101325
temperature = 215
pressure_swing = 150
temperature_swing = 12
pressure_noise = 4
temperature_noise = 1

[[adapter.device]]
rom = "28 11 22 33 44 55 66 56"
)";

namespace {

struct ConfigError {
    int64_t line;
    std::string what;
};

int64_t line_of(const toml::node &node) { return static_cast<int64_t>(node.source().begin.line); }

}  // namespace

namespace config_reader {

void fail(const toml::node &node, const std::string &what) { throw ConfigError{line_of(node), what}; }

void allow_keys(const toml::table &table, const std::string &where, std::initializer_list<const char *> keys) {
    std::set<std::string> allowed(keys.begin(), keys.end());
    for (auto &&[key, node] : table) {
        if (allowed.count(std::string(key.str())) == 0)
            fail(node, "unknown key '" + std::string(key.str()) + "' in " + where);
    }
}

int64_t integer(const toml::table &table, const char *key, int64_t fallback, int64_t low, int64_t high) {
    const toml::node *node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<int64_t> value = node->value_exact<int64_t>();
    if (!value) fail(*node, std::string("'") + key + "' must be a whole number");
    if (*value < low || *value > high)
        fail(*node, std::string("'") + key + "' must be from " + std::to_string(low) + " to " + std::to_string(high));
    return *value;
}

double number(const toml::table &table, const char *key, double fallback, double low, double high) {
    const toml::node *node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<double> value = node->value<double>();
    if (!value || !(node->is_integer() || node->is_floating_point())) fail(*node, std::string("'") + key + "' must be a number");
    if (!(*value >= low && *value <= high))
        fail(*node, std::string("'") + key + "' must be from " + std::to_string(low) + " to " + std::to_string(high));
    return *value;
}

bool boolean(const toml::table &table, const char *key, bool fallback) {
    const toml::node *node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<bool> value = node->value_exact<bool>();
    if (!value) fail(*node, std::string("'") + key + "' must be true or false");
    return *value;
}

FaultRule fault_rule(const toml::table &table, const char *key) {
    FaultRule rule;
    const toml::node *node = table.get(key);
    if (node == nullptr) return rule;
    if (const toml::array *list = node->as_array()) {
        for (const toml::node &item : *list) {
            std::optional<int64_t> at = item.value_exact<int64_t>();
            if (!at || *at < 1) fail(item, std::string("'") + key + "' lists occurrences from 1 on");
            rule.occurrences.insert(*at);
        }
        return rule;
    }
    rule.probability = number(table, key, 0.0, 0.0, 1.0);
    return rule;
}

}  // namespace config_reader

namespace {

using config_reader::allow_keys;
using config_reader::boolean;
using config_reader::fail;
using config_reader::fault_rule;
using config_reader::integer;
using config_reader::number;
using config_reader::SerialTableReader;

// "90m", "5m", "30s", "1h30m": hours, minutes and seconds, each unit at most
// once and in that order, up to six digits each. In microseconds; nothing
// when the text is not one.
std::optional<int64_t> duration_us(const std::string &text) {
    const struct {
        char unit;
        int64_t us;
    } units[] = {{'h', 3'600'000'000}, {'m', 60'000'000}, {'s', 1'000'000}};
    const size_t unit_count = sizeof units / sizeof units[0];
    if (text.empty()) return std::nullopt;
    int64_t total = 0;
    size_t unit = 0;  // the units before this one are taken
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        if (end == at || end - at > 6 || end == text.size()) return std::nullopt;
        while (unit < unit_count && units[unit].unit != text[end]) unit++;
        if (unit == unit_count) return std::nullopt;
        total += std::stoll(text.substr(at, end - at)) * units[unit].us;
        unit++;
        at = end + 1;
    }
    return total;
}

// A key whose value is a duration; fallback when the table lacks it.
int64_t duration(const toml::table &table, const char *key, int64_t fallback) {
    const toml::node *node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<std::string> text = node->value_exact<std::string>();
    std::optional<int64_t> us = text ? duration_us(*text) : std::nullopt;
    if (!us) fail(*node, std::string("'") + key + "' must be a duration such as \"90m\", \"30s\" or \"1h30m\"");
    return *us;
}

// When the adapter goes away inside a run, and for how long.
void read_away(const toml::table &table, AdapterConfig &adapter) {
    adapter.away_at_us = duration(table, "away_at", NEVER_AWAY);
    adapter.away_for_us = duration(table, "away_for", 0);
    const toml::node *away_for = table.get("away_for");
    if (away_for == nullptr) return;
    if (adapter.away_at_us == NEVER_AWAY) fail(*away_for, "'away_for' needs an 'away_at'");
    if (adapter.away_for_us == 0) fail(*away_for, "'away_for' must be longer than 0s (leave it out: for good)");
}

const toml::table &table_at(const toml::node &node, const std::string &what) {
    const toml::table *table = node.as_table();
    if (table == nullptr) fail(node, what + " must be a table");
    return *table;
}

// "A2 01 02 03 04 05 06 82" or "A201020304050682": bytes 0 to 7.
Rom rom_number(const toml::node &node) {
    std::optional<std::string> text = node.value_exact<std::string>();
    if (!text) fail(node, "'rom' must be a string of 8 hexadecimal bytes");
    std::string digits;
    for (char c : *text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            fail(node, "malformed ROM number \"" + *text + "\": 8 hexadecimal bytes expected, byte 0 first");
        digits += c;
    }
    if (digits.size() != 16)
        fail(node, "malformed ROM number \"" + *text + "\": 8 hexadecimal bytes expected, byte 0 first");
    Rom rom{};
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return rom;
}

void read_calibration(const toml::node &node, SensorSettings &sensor) {
    const toml::array *pages = node.as_array();
    const char *shape = "'calibration' must be 3 pages of 4 words, each from -32768 to 65535";
    if (pages == nullptr || pages->size() != 3) fail(node, shape);
    for (size_t p = 0; p < 3; p++) {
        const toml::array *words = pages->get(p)->as_array();
        if (words == nullptr || words->size() != 4) fail(*pages->get(p), shape);
        for (size_t k = 0; k < 4; k++) {
            std::optional<int64_t> word = words->get(k)->value_exact<int64_t>();
            if (!word || *word < -32768 || *word > 65535) fail(*words->get(k), shape);
            sensor.calibration[p][k] = static_cast<uint16_t>(*word & 0xFFFF);
        }
    }
}

void read_sensor(const toml::table &table, SensorSettings &sensor) {
    const int64_t big = 1'000'000'000;
    sensor.pressure = static_cast<int32_t>(integer(table, "pressure", sensor.pressure, -big, big));
    sensor.temperature = static_cast<int32_t>(integer(table, "temperature", sensor.temperature, -big, big));
    sensor.pressure_swing = static_cast<int32_t>(integer(table, "pressure_swing", 0, 0, big));
    sensor.temperature_swing = static_cast<int32_t>(integer(table, "temperature_swing", 0, 0, big));
    sensor.swing_period_s = number(table, "swing_period_s", sensor.swing_period_s, 1.0, 1e9);
    sensor.pressure_noise = static_cast<int32_t>(integer(table, "pressure_noise", 0, 0, big));
    sensor.temperature_noise = static_cast<int32_t>(integer(table, "temperature_noise", 0, 0, big));
    if (const toml::node *node = table.get("calibration")) read_calibration(*node, sensor);
    sensor.stuck_in_progress = boolean(table, "stuck_in_progress", false);
}

void read_memory(const toml::table &table, MemorySettings &memory) {
    int64_t size = integer(table, "size", static_cast<int64_t>(memory.content.size()), 1, 65536);
    memory.content.assign(static_cast<size_t>(size), 0xFF);
    if (const toml::node *node = table.get("content")) {
        const toml::array *bytes = node->as_array();
        if (bytes == nullptr || static_cast<int64_t>(bytes->size()) > size)
            fail(*node, "'content' must be a list of at most 'size' bytes");
        for (size_t i = 0; i < bytes->size(); i++) {
            std::optional<int64_t> byte = bytes->get(i)->value_exact<int64_t>();
            if (!byte || *byte < 0 || *byte > 255) fail(*bytes->get(i), "'content' bytes must be from 0 to 255");
            memory.content[i] = static_cast<uint8_t>(*byte);
        }
    }
    memory.write_command = static_cast<uint8_t>(integer(table, "write_command", memory.write_command, 0, 255));
    memory.crc16 = boolean(table, "crc16", false);
}

const std::initializer_list<const char *> DEVICE_KEYS = {"rom", "kind", "present_from", "present_until", "mute_after",
                                                         "alarm", "seed", "faults"};
const std::initializer_list<const char *> SENSOR_KEYS = {
    "rom", "kind", "present_from", "present_until", "mute_after", "alarm", "seed", "faults", "pressure",
    "temperature", "pressure_swing", "temperature_swing", "swing_period_s", "pressure_noise", "temperature_noise",
    "calibration", "stuck_in_progress"};
const std::initializer_list<const char *> MEMORY_KEYS = {
    "rom", "kind", "present_from", "present_until", "mute_after", "alarm", "seed", "faults", "size", "content",
    "write_command", "crc16"};

DeviceKind device_kind(const toml::table &table, const Rom &rom) {
    const toml::node *node = table.get("kind");
    if (node == nullptr) {
        if (rom[0] == SENSOR_FAMILY_CODE) return DeviceKind::Sensor;
        if (rom[0] == MEMORY_FAMILY_CODE) return DeviceKind::Memory;
        return DeviceKind::Plain;
    }
    std::optional<std::string> kind = node->value_exact<std::string>();
    if (kind == "plain") return DeviceKind::Plain;
    if (kind == "sensor") return DeviceKind::Sensor;
    if (kind == "memory") return DeviceKind::Memory;
    fail(*node, "'kind' must be \"plain\", \"sensor\" or \"memory\"");
}

DeviceConfig read_device(const toml::node &node) {
    const toml::table &table = table_at(node, "a device");
    DeviceConfig device;
    const toml::node *rom = table.get("rom");
    if (rom == nullptr) fail(node, "a device needs its 'rom'");
    device.settings.rom = rom_number(*rom);
    device.kind = device_kind(table, device.settings.rom);
    allow_keys(table, "a device",
               device.kind == DeviceKind::Sensor   ? SENSOR_KEYS
               : device.kind == DeviceKind::Memory ? MEMORY_KEYS
                                                   : DEVICE_KEYS);

    const int64_t big = INT64_MAX / 2;
    DeviceSettings &settings = device.settings;
    settings.present_from = integer(table, "present_from", 1, 1, big);
    settings.present_until = integer(table, "present_until", 0, 0, big);
    settings.mute_after = integer(table, "mute_after", 0, 0, big);
    settings.alarm = boolean(table, "alarm", false);
    settings.seed = static_cast<uint64_t>(integer(table, "seed", 1, 0, big));
    device.sensor.seed = settings.seed;
    device.memory.seed = settings.seed;
    if (device.kind == DeviceKind::Sensor) read_sensor(table, device.sensor);
    if (device.kind == DeviceKind::Memory) read_memory(table, device.memory);

    if (const toml::node *faults_node = table.get("faults")) {
        const toml::table &faults = table_at(*faults_node, "'faults'");
        if (device.kind == DeviceKind::Plain)
            allow_keys(faults, "'faults'", {"select_fails", "echo_altered", "block_short"});
        else if (device.kind == DeviceKind::Memory)
            allow_keys(faults, "'faults'", {"select_fails", "echo_altered", "block_short", "crc_wrong"});
        else
            allow_keys(faults, "'faults'", {"select_fails", "echo_altered", "block_short", "crc_wrong", "all_zero"});
        settings.select_fails = fault_rule(faults, "select_fails");
        settings.echo_altered = fault_rule(faults, "echo_altered");
        settings.block_short = fault_rule(faults, "block_short");
        device.sensor.crc_wrong = fault_rule(faults, "crc_wrong");
        device.sensor.all_zero = fault_rule(faults, "all_zero");
        device.memory.crc_wrong = device.sensor.crc_wrong;
    }
    return device;
}

AdapterConfig read_adapter(const toml::node &node, const std::set<int> &taken, size_t index,
                           const SerialTableReader &read_serial) {
    const toml::table &table = table_at(node, "an adapter");
    allow_keys(table, "an adapter",
               {"port", "unplug_after", "unplug_for", "away_at", "away_for", "program_voltage", "device", "serial"});
    AdapterConfig adapter;
    if (table.get("port") == nullptr) fail(node, "an adapter needs its 'port'");
    adapter.port = static_cast<int>(integer(table, "port", 0, 1, 255));
    if (taken.count(adapter.port)) fail(*table.get("port"), "two adapters on port " + std::to_string(adapter.port));
    adapter.unplug_after = integer(table, "unplug_after", 0, 0, INT64_MAX / 2);
    adapter.unplug_for = integer(table, "unplug_for", 0, 0, INT64_MAX / 2);
    read_away(table, adapter);
    adapter.program_voltage = boolean(table, "program_voltage", true);
    if (const toml::node *devices = table.get("device")) {
        const toml::array *list = devices->as_array();
        if (list == nullptr) fail(*devices, "'device' must be a list of devices ([[adapter.device]])");
        for (const toml::node &device : *list) adapter.devices.push_back(read_device(device));
    }
    if (const toml::node *serial = table.get("serial")) {
        const toml::table &serial_table = table_at(*serial, "'serial'");
        if (read_serial) read_serial(index, serial_table);
    }
    return adapter;
}

// The [sim] table's "time": "real" (the machine's clock) or "virtual".
bool virtual_time(const toml::table &table) {
    const toml::node *node = table.get("time");
    if (node == nullptr) return false;
    std::optional<std::string> time = node->value_exact<std::string>();
    if (time == "real") return false;
    if (time == "virtual") return true;
    fail(*node, "'time' must be \"real\" or \"virtual\"");
}

// The [sim] table's "wait_log": a file name, only in virtual time.
std::string wait_log(const toml::table &table, bool virtual_time) {
    const toml::node *node = table.get("wait_log");
    if (node == nullptr) return "";
    std::optional<std::string> path = node->value_exact<std::string>();
    if (!path || path->empty()) fail(*node, "'wait_log' must be a file name");
    if (!virtual_time) fail(*node, "'wait_log' needs time = \"virtual\"");
    return *path;
}

void read_network(const toml::table &root, NetworkConfig &config, const SerialTableReader &read_serial) {
    allow_keys(root, "the file", {"sim", "adapter"});
    if (const toml::node *sim = root.get("sim")) {
        const toml::table &table = table_at(*sim, "[sim]");
        allow_keys(table, "[sim]", {"time", "wait_log", "bus_time", "exit_after_openings", "default_port"});
        config.virtual_time = virtual_time(table);
        config.wait_log = wait_log(table, config.virtual_time);
        config.bus_time = boolean(table, "bus_time", true);
        config.exit_after_openings = integer(table, "exit_after_openings", 0, 0, INT64_MAX / 2);
        config.default_port = static_cast<int>(integer(table, "default_port", 1, 1, 255));
    }
    if (const toml::node *adapters = root.get("adapter")) {
        const toml::array *list = adapters->as_array();
        if (list == nullptr) fail(*adapters, "'adapter' must be a list of adapters ([[adapter]])");
        std::set<int> taken;
        for (const toml::node &adapter : *list) {
            config.adapters.push_back(read_adapter(adapter, taken, config.adapters.size(), read_serial));
            taken.insert(config.adapters.back().port);
        }
    }
}

}  // namespace

namespace config_reader {

bool parse_network(const std::string &text, const std::string &source, NetworkConfig &config, std::string &error,
                   const SerialTableReader &read_serial) {
    config = NetworkConfig{};
    try {
        toml::table root = toml_text::parse(text, source);
        read_network(root, config, read_serial);
        return true;
    } catch (const toml::parse_error &e) {
        error = source + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    } catch (const ConfigError &e) {
        error = source + ":" + std::to_string(e.line) + ": " + e.what;
    }
    config = NetworkConfig{};
    return false;
}

bool load_network(const std::string &path, NetworkConfig &config, std::string &error,
                  const SerialTableReader &read_serial) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        config = NetworkConfig{};
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parse_network(text.str(), path, config, error, read_serial);
}

}  // namespace config_reader

bool parse_network(const std::string &text, const std::string &source, NetworkConfig &config, std::string &error) {
    return config_reader::parse_network(text, source, config, error, nullptr);
}

bool load_network(const std::string &path, NetworkConfig &config, std::string &error) {
    return config_reader::load_network(path, config, error, nullptr);
}

}  // namespace devices
