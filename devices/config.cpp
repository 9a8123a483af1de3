/*
 * Turns the TOML text of a network description into a NetworkConfig, refusing unknown keys, wrong
 * types and values out of range. load_network reads a file and hands its text to parse_network,
 * whose parsed table read_network walks downwards: [sim], then the adapters in order, the devices
 * of each, and a device's sensor, memory and fault settings. Small helpers read one key at a time,
 * with a fallback when it is missing, and report a mistake at the node that holds it. The first
 * failure is passed up as the result of the whole parse, so a caller gets a complete configuration
 * or none. An adapter's serial table goes to a reader that the caller supplies.
 */
#include "devices/config.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "devices/config_reader.h"

namespace devices {

// Neither device names its 'kind', so device_kind picks it from byte 0 of the ROM number. The
// pressure, swing and noise keys of the first one are accepted only because that byte makes it a
// sensor.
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

namespace config_reader {

// Copies the allowed names into strings, so that keys are compared by their text and not by
// pointer. The failure names the first unknown key that the table yields and points at its value.
// An empty table passes.
outcome::Done allow_keys(const toml::table &table, const std::string &where, std::initializer_list<const char *> keys) {
    std::set<std::string> allowed(keys.begin(), keys.end());
    for (auto &&[key, node] : table) {
        if (allowed.count(std::string(key.str())) == 0)
            return mistake_at(node, "unknown key '" + std::string(key.str()) + "' in " + where);
    }
    return {};
}

// Both bounds are inclusive. The fallback is returned without a range check, so it may lie outside
// them: read_adapter passes 0 for a port that must be from 1 to 255.
outcome::Result<int64_t> integer(const toml::table &table, const char *key, int64_t fallback, int64_t low, int64_t high) {
    const toml::node *node = table.get(key);
    if (node == nullptr) return fallback;
    // value_exact takes a TOML integer only; 3.0 or "3" is refused, not converted.
    std::optional<int64_t> value = node->value_exact<int64_t>();
    if (!value) return mistake_at(*node, std::string("'") + key + "' must be a whole number");
    if (*value < low || *value > high)
        return mistake_at(*node, std::string("'") + key + "' must be from " + std::to_string(low) + " to " +
                                     std::to_string(high));
    return *value;
}

outcome::Result<double> number(const toml::table &table, const char *key, double fallback, double low, double high) {
    const toml::node *node = table.get(key);
    if (node == nullptr) return fallback;
    // Unlike value_exact, value converts, so that a whole number such as 60 can stand for 60.0.
    // The node's type is then tested as well, to keep out any other type that would convert.
    std::optional<double> value = node->value<double>();
    if (!value || !(node->is_integer() || node->is_floating_point()))
        return mistake_at(*node, std::string("'") + key + "' must be a number");
    // Written as a negated "inside the range" because TOML allows nan: every comparison with it is
    // false, so this form refuses it, while "value < low || value > high" would let it through.
    if (!(*value >= low && *value <= high))
        return mistake_at(*node, std::string("'") + key + "' must be from " + std::to_string(low) + " to " +
                                     std::to_string(high));
    return *value;
}

outcome::Result<bool> boolean(const toml::table &table, const char *key, bool fallback) {
    const toml::node *node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<bool> value = node->value_exact<bool>();
    if (!value) return mistake_at(*node, std::string("'") + key + "' must be true or false");
    return *value;
}

// A fault is given either as a list of occurrences, such as [1, 3], or as a single probability
// from 0 to 1. A missing key gives the default rule, and an empty list adds no occurrence to it.
outcome::Result<FaultRule> fault_rule(const toml::table &table, const char *key) {
    FaultRule rule;
    const toml::node *node = table.get(key);
    if (node == nullptr) return rule;
    if (const toml::array *list = node->as_array()) {
        for (const toml::node &item : *list) {
            std::optional<int64_t> at = item.value_exact<int64_t>();
            // Occurrences are counted from 1, so 0 and negative numbers are refused, as is an
            // entry that is not an integer.
            if (!at || *at < 1) return mistake_at(item, std::string("'") + key + "' lists occurrences from 1 on");
            rule.occurrences.insert(*at);
        }
        return rule;
    }
    outcome::Done read = into(rule.probability, number(table, key, 0.0, 0.0, 1.0));
    if (!read) return outcome::failure(read.reason());
    return rule;
}

// The steps are the elements of a braced list, so all of them have already run, from left to
// right, when this is called. It picks the earliest failure and does not prevent later steps from
// running. A step that must not run after a failure belongs behind a separate check, as the second
// group in read_sim does.
outcome::Done first_failure(std::initializer_list<outcome::Done> steps) {
    for (const outcome::Done &step : steps)
        if (!step) return step;
    return {};
}

}  // namespace config_reader

namespace {

using config_reader::allow_keys;
using config_reader::boolean;
using config_reader::fault_rule;
using config_reader::first_failure;
using config_reader::integer;
using config_reader::into;
using config_reader::mistake_at;
using config_reader::number;
using config_reader::SerialTableReader;

// The failure of a read that failed, as another step's result.
template <typename Value>
outcome::Failure failure_of(const outcome::Result<Value> &read) {
    return outcome::failure(read.reason());
}

// The decimal digits of text as a number; text holds one to six of them.
int64_t digits_value(std::string_view text) {
    // Nothing here guards against a character that is no digit or against overflow; duration_us
    // checks both before it calls.
    int64_t value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// "90m", "5m", "30s", "1h30m": hours, minutes and seconds, each unit at most
// once and in that order, up to six digits each. In microseconds; nothing
// when the text is not one.
std::optional<int64_t> duration_us(const std::string &text) {
    // The order of the units is the order in which a text may use them, since the search in the
    // loop below only moves forward.
    const struct {
        char unit;
        int64_t us;
    } units[] = {{'h', 3'600'000'000}, {'m', 60'000'000}, {'s', 1'000'000}};
    const size_t unit_count = sizeof units / sizeof units[0];
    if (text.empty()) return std::nullopt;
    int64_t total = 0;
    size_t unit = 0;  // the units before this one are taken
    // Each round takes one number and its unit. For "1h30m" the first round adds 1 * 3,600,000,000
    // and moves to index 2; the second adds 30 * 60,000,000 and ends at index 5, for a total of
    // 5,400,000,000.
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        // Refuses a unit without a number ("m"), a number of more than six digits, and a number
        // without a unit ("90"). The last test also keeps text[end] below within the string. With
        // six digits the largest term, 999999 hours, is about 3.6e15 microseconds and fits easily
        // in int64_t.
        if (end == at || end - at > 6 || end == text.size()) return std::nullopt;
        while (unit < unit_count && units[unit].unit != text[end]) unit++;
        // Reached for an unknown letter and also for a unit out of order: in "5m1h" the search for
        // 'h' starts after 'm' and runs off the end.
        if (unit == unit_count) return std::nullopt;
        total += digits_value(std::string_view(text).substr(at, end - at)) * units[unit].us;
        // Steps past the unit just used, so that "1m2m" fails to find its second 'm'.
        unit++;
        at = end + 1;
    }
    return total;
}

// A key whose value is a duration; fallback when the table lacks it.
outcome::Result<int64_t> duration(const toml::table &table, const char *key, int64_t fallback) {
    const toml::node *node = table.get(key);
    if (node == nullptr) return fallback;
    std::optional<std::string> text = node->value_exact<std::string>();
    // A value that is not a string and a string that is no duration both end up as nullopt and get
    // the same message.
    std::optional<int64_t> us = text ? duration_us(*text) : std::nullopt;
    if (!us) return mistake_at(*node, std::string("'") + key + "' must be a duration such as \"90m\", \"30s\" or \"1h30m\"");
    return *us;
}

// When the adapter goes away inside a run, and for how long.
outcome::Done read_away(const toml::table &table, AdapterConfig &adapter) {
    // A parsed duration is zero or more, so it cannot be mistaken for NEVER_AWAY, which is -1. An
    // 'away_at' of "0s" is therefore valid and differs from leaving the key out.
    outcome::Done read = first_failure({into(adapter.away_at_us, duration(table, "away_at", NEVER_AWAY)),
                                        into(adapter.away_for_us, duration(table, "away_for", 0))});
    if (!read) return read;
    // The remaining checks apply only when the key was written: the field holds 0 both for a
    // missing 'away_for' and for "0s".
    const toml::node *away_for = table.get("away_for");
    if (away_for == nullptr) return {};
    if (adapter.away_at_us == NEVER_AWAY) return mistake_at(*away_for, "'away_for' needs an 'away_at'");
    // In AdapterConfig 0 stands for "for good", the opposite of what a written "0s" suggests, so
    // it is refused and the key has to be left out instead.
    if (adapter.away_for_us == 0) return mistake_at(*away_for, "'away_for' must be longer than 0s (leave it out: for good)");
    return {};
}

// On success the pointer is not null, but it points into the parsed document and is valid only
// while that lives. Callers dereference twice: once for the result, once for the pointer.
outcome::Result<const toml::table *> table_at(const toml::node &node, const std::string &what) {
    const toml::table *table = node.as_table();
    if (table == nullptr) return mistake_at(node, what + " must be a table");
    return table;
}

// The caller must have checked the character with isxdigit; other characters give meaningless
// values. Both 'A' and 'a' give 10.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// "A2 01 02 03 04 05 06 82" or "A201020304050682": bytes 0 to 7.
outcome::Result<Rom> rom_number(const toml::node &node) {
    std::optional<std::string> text = node.value_exact<std::string>();
    if (!text) return mistake_at(node, "'rom' must be a string of 8 hexadecimal bytes");
    std::string malformed = "malformed ROM number \"" + *text + "\": 8 hexadecimal bytes expected, byte 0 first";
    std::string digits;
    for (char c : *text) {
        // Spaces are dropped wherever they stand, so grouping does not matter; only the count of
        // 16 digits below does.
        if (c == ' ') continue;
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // holds for non-ASCII bytes on many platforms.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return mistake_at(node, malformed);
        digits += c;
    }
    if (digits.size() != 16) return mistake_at(node, malformed);
    Rom rom{};
    // Two digits make one byte, the high one first: "A2" gives 10 * 16 + 2 = 162.
    for (size_t i = 0; i < rom.size(); i++)
        rom[i] = static_cast<uint8_t>(hex_digit(digits[2 * i]) * 16 + hex_digit(digits[2 * i + 1]));
    return rom;
}

// Words are stored as they are read, so a failure can leave the calibration half replaced;
// read_device then drops the whole device.
outcome::Done read_calibration(const toml::node &node, SensorSettings &sensor) {
    const toml::array *pages = node.as_array();
    const char *shape = "'calibration' must be 3 pages of 4 words, each from -32768 to 65535";
    if (pages == nullptr || pages->size() != 3) return mistake_at(node, shape);
    for (size_t p = 0; p < 3; p++) {
        const toml::array *words = pages->get(p)->as_array();
        if (words == nullptr || words->size() != 4) return mistake_at(*pages->get(p), shape);
        for (size_t k = 0; k < 4; k++) {
            std::optional<int64_t> word = words->get(k)->value_exact<int64_t>();
            if (!word || *word < -32768 || *word > 65535) return mistake_at(*words->get(k), shape);
            // Words may be written signed or unsigned, and the mask keeps the low 16 bits: -1 is
            // stored as 65535 and -32768 as 32768. So -1 and 65535 mean the same word.
            sensor.calibration[p][k] = static_cast<uint16_t>(*word & 0xFFFF);
        }
    }
    return {};
}

// Pressure, temperature and the swing period fall back to the defaults that SensorSettings already
// holds; swings and noises fall back to 0. Without a 'calibration' key the default calibration
// stays.
outcome::Done read_sensor(const toml::table &table, SensorSettings &sensor) {
    const int64_t big = 1'000'000'000;
    outcome::Done read = first_failure({
        into(sensor.pressure, integer(table, "pressure", sensor.pressure, -big, big)),
        into(sensor.temperature, integer(table, "temperature", sensor.temperature, -big, big)),
        into(sensor.pressure_swing, integer(table, "pressure_swing", 0, 0, big)),
        into(sensor.temperature_swing, integer(table, "temperature_swing", 0, 0, big)),
        into(sensor.swing_period_s, number(table, "swing_period_s", sensor.swing_period_s, 1.0, 1e9)),
        into(sensor.pressure_noise, integer(table, "pressure_noise", 0, 0, big)),
        into(sensor.temperature_noise, integer(table, "temperature_noise", 0, 0, big)),
    });
    if (!read) return read;
    if (const toml::node *node = table.get("calibration")) {
        outcome::Done calibration = read_calibration(*node, sensor);
        if (!calibration) return calibration;
    }
    return into(sensor.stuck_in_progress, boolean(table, "stuck_in_progress", false));
}

outcome::Done read_memory(const toml::table &table, MemorySettings &memory) {
    // The default size is the length of the default content. A failure must return before the
    // assign below, which converts the size to size_t.
    outcome::Result<int64_t> size = integer(table, "size", static_cast<int64_t>(memory.content.size()), 1, 65536);
    if (!size) return failure_of(size);
    // Replaces the default content even when no key is given. Bytes that 'content' does not cover
    // stay 0xFF: size 4 with content [1, 2] gives 01 02 FF FF.
    memory.content.assign(static_cast<size_t>(*size), 0xFF);
    if (const toml::node *node = table.get("content")) {
        const toml::array *bytes = node->as_array();
        // Holding the list to 'size' entries also keeps the writes to memory.content[i] below
        // within bounds.
        if (bytes == nullptr || static_cast<int64_t>(bytes->size()) > *size)
            return mistake_at(*node, "'content' must be a list of at most 'size' bytes");
        for (size_t i = 0; i < bytes->size(); i++) {
            std::optional<int64_t> byte = bytes->get(i)->value_exact<int64_t>();
            if (!byte || *byte < 0 || *byte > 255) return mistake_at(*bytes->get(i), "'content' bytes must be from 0 to 255");
            memory.content[i] = static_cast<uint8_t>(*byte);
        }
    }
    return first_failure({
        into(memory.write_command, integer(table, "write_command", memory.write_command, 0, 255)),
        into(memory.crc16, boolean(table, "crc16", false)),
    });
}

// The keys common to all devices are repeated in the sensor and memory lists below, so a new
// common key must be added to all three. A key that is read but not listed would be refused as
// unknown.
const std::initializer_list<const char *> DEVICE_KEYS = {"rom", "kind", "present_from", "present_until", "mute_after",
                                                         "alarm", "seed", "faults"};
const std::initializer_list<const char *> SENSOR_KEYS = {
    "rom", "kind", "present_from", "present_until", "mute_after", "alarm", "seed", "faults", "pressure",
    "temperature", "pressure_swing", "temperature_swing", "swing_period_s", "pressure_noise", "temperature_noise",
    "calibration", "stuck_in_progress"};
const std::initializer_list<const char *> MEMORY_KEYS = {
    "rom", "kind", "present_from", "present_until", "mute_after", "alarm", "seed", "faults", "size", "content",
    "write_command", "crc16"};

// An explicit 'kind' wins over the ROM number, so a device of any family can be given any of the
// three models.
outcome::Result<DeviceKind> device_kind(const toml::table &table, const Rom &rom) {
    const toml::node *node = table.get("kind");
    if (node == nullptr) {
        if (rom[0] == SENSOR_FAMILY_CODE) return DeviceKind::Sensor;
        if (rom[0] == MEMORY_FAMILY_CODE) return DeviceKind::Memory;
        return DeviceKind::Plain;
    }
    std::optional<std::string> kind = node->value_exact<std::string>();
    // An optional without a value equals no string, so a 'kind' that is not a string falls through
    // to the error at the end.
    if (kind == "plain") return DeviceKind::Plain;
    if (kind == "sensor") return DeviceKind::Sensor;
    if (kind == "memory") return DeviceKind::Memory;
    return mistake_at(*node, "'kind' must be \"plain\", \"sensor\" or \"memory\"");
}

// The faults a device of its kind may have.
std::initializer_list<const char *> fault_keys(DeviceKind kind) {
    // These must be static: an initializer_list only refers to its array, and returning a copy of
    // a local one would leave it pointing at an array that is gone.
    static const std::initializer_list<const char *> plain = {"select_fails", "echo_altered", "block_short"};
    static const std::initializer_list<const char *> memory = {"select_fails", "echo_altered", "block_short",
                                                               "crc_wrong"};
    static const std::initializer_list<const char *> sensor = {"select_fails", "echo_altered", "block_short",
                                                               "crc_wrong", "all_zero"};
    return kind == DeviceKind::Plain ? plain : kind == DeviceKind::Memory ? memory : sensor;
}

outcome::Done read_faults(const toml::node &node, DeviceConfig &device) {
    outcome::Result<const toml::table *> faults = table_at(node, "'faults'");
    if (!faults) return failure_of(faults);
    const toml::table &table = **faults;
    DeviceSettings &settings = device.settings;
    // All the fault keys are read whatever the kind. A key that does not suit the kind still
    // fails, because allow_keys comes first in the list and its failure is the one reported.
    outcome::Done read = first_failure({
        allow_keys(table, "'faults'", fault_keys(device.kind)),
        into(settings.select_fails, fault_rule(table, "select_fails")),
        into(settings.echo_altered, fault_rule(table, "echo_altered")),
        into(settings.block_short, fault_rule(table, "block_short")),
        into(device.sensor.crc_wrong, fault_rule(table, "crc_wrong")),
        into(device.sensor.all_zero, fault_rule(table, "all_zero")),
    });
    // The 'crc_wrong' key is read once, into the sensor settings, and copied here so that a memory
    // device gets the same rule.
    device.memory.crc_wrong = device.sensor.crc_wrong;
    return read;
}

// The order matters: the kind may depend on byte 0 of the ROM number, and the set of allowed keys
// depends on the kind. So the ROM number is read first, and unknown keys are reported only after
// both are known.
outcome::Result<DeviceConfig> read_device(const toml::node &node) {
    outcome::Result<const toml::table *> found = table_at(node, "a device");
    if (!found) return failure_of(found);
    const toml::table &table = **found;
    DeviceConfig device;
    const toml::node *rom_node = table.get("rom");
    if (rom_node == nullptr) return mistake_at(node, "a device needs its 'rom'");
    outcome::Result<Rom> rom = rom_number(*rom_node);
    if (!rom) return failure_of(rom);
    device.settings.rom = *rom;
    outcome::Result<DeviceKind> kind = device_kind(table, device.settings.rom);
    if (!kind) return failure_of(kind);
    device.kind = *kind;
    const int64_t big = INT64_MAX / 2;
    DeviceSettings &settings = device.settings;
    outcome::Done read = first_failure({
        allow_keys(table, "a device",
                   device.kind == DeviceKind::Sensor   ? SENSOR_KEYS
                   : device.kind == DeviceKind::Memory ? MEMORY_KEYS
                                                       : DEVICE_KEYS),
        into(settings.present_from, integer(table, "present_from", 1, 1, big)),
        into(settings.present_until, integer(table, "present_until", 0, 0, big)),
        into(settings.mute_after, integer(table, "mute_after", 0, 0, big)),
        into(settings.alarm, boolean(table, "alarm", false)),
        into(settings.seed, integer(table, "seed", 1, 0, big)),
    });
    if (!read) return outcome::failure(read.reason());
    // The sensor and memory readers do not read 'seed' themselves, though their key lists allow
    // it; both models take it from here.
    device.sensor.seed = settings.seed;
    device.memory.seed = settings.seed;
    if (device.kind == DeviceKind::Sensor) read = read_sensor(table, device.sensor);
    if (device.kind == DeviceKind::Memory) read = read_memory(table, device.memory);
    // Has to be checked before the faults are read, since that assignment would overwrite the
    // failure.
    if (!read) return outcome::failure(read.reason());
    if (const toml::node *faults = table.get("faults")) read = read_faults(*faults, device);
    if (!read) return outcome::failure(read.reason());
    return device;
}

// The taken set holds the ports of the adapters read so far. The index is the adapter's position,
// counted from 0, and is passed on to the serial reader.
outcome::Result<AdapterConfig> read_adapter(const toml::node &node, const std::set<int> &taken, size_t index,
                                            const SerialTableReader &read_serial) {
    outcome::Result<const toml::table *> found = table_at(node, "an adapter");
    if (!found) return failure_of(found);
    const toml::table &table = **found;
    outcome::Done read = allow_keys(
        table, "an adapter", {"port", "unplug_after", "unplug_for", "away_at", "away_for", "program_voltage", "device", "serial"});
    if (!read) return outcome::failure(read.reason());
    AdapterConfig adapter;
    const toml::node *port = table.get("port");
    if (port == nullptr) return mistake_at(node, "an adapter needs its 'port'");
    // Read and checked apart from the other keys, so that the lookup for duplicates uses a port
    // known to be valid.
    read = into(adapter.port, integer(table, "port", 0, 1, 255));
    if (!read) return outcome::failure(read.reason());
    if (taken.count(adapter.port)) return mistake_at(*port, "two adapters on port " + std::to_string(adapter.port));
    // With both counts capped at INT64_MAX / 2, the sum of unplug_after and unplug_for still fits
    // in int64_t.
    read = first_failure({
        into(adapter.unplug_after, integer(table, "unplug_after", 0, 0, INT64_MAX / 2)),
        into(adapter.unplug_for, integer(table, "unplug_for", 0, 0, INT64_MAX / 2)),
        read_away(table, adapter),
        into(adapter.program_voltage, boolean(table, "program_voltage", true)),
    });
    if (!read) return outcome::failure(read.reason());
    // An adapter without this key is valid and has an empty bus.
    if (const toml::node *devices = table.get("device")) {
        const toml::array *list = devices->as_array();
        if (list == nullptr) return mistake_at(*devices, "'device' must be a list of devices ([[adapter.device]])");
        for (const toml::node &device_node : *list) {
            outcome::Result<DeviceConfig> device = read_device(device_node);
            if (!device) return failure_of(device);
            adapter.devices.push_back(std::move(*device));
        }
    }
    if (const toml::node *serial = table.get("serial")) {
        outcome::Result<const toml::table *> serial_table = table_at(*serial, "'serial'");
        if (!serial_table) return failure_of(serial_table);
        // The 'serial' value has to be a table even when there is no reader; then read keeps its
        // earlier success and the check below passes. The reader runs before this adapter is added
        // to the configuration, so it may have been called for some adapters when a later one
        // makes the whole parse fail.
        if (read_serial) read = read_serial(index, **serial_table);
        if (!read) return outcome::failure(read.reason());
    }
    return adapter;
}

// The [sim] table's "time": "real" (the machine's clock) or "virtual".
outcome::Result<bool> virtual_time(const toml::table &table) {
    const toml::node *node = table.get("time");
    if (node == nullptr) return false;
    std::optional<std::string> time = node->value_exact<std::string>();
    if (time == "real") return false;
    if (time == "virtual") return true;
    return mistake_at(*node, "'time' must be \"real\" or \"virtual\"");
}

// The [sim] table's "wait_log": a file name, only in virtual time.
outcome::Result<std::string> wait_log(const toml::table &table, bool virtual_time) {
    const toml::node *node = table.get("wait_log");
    if (node == nullptr) return std::string();
    std::optional<std::string> path = node->value_exact<std::string>();
    if (!path || path->empty()) return mistake_at(*node, "'wait_log' must be a file name");
    // Checked here because the two keys depend on each other; read_sim must therefore settle
    // 'time' before it calls this.
    if (!virtual_time) return mistake_at(*node, "'wait_log' needs time = \"virtual\"");
    return *path;
}

outcome::Done read_sim(const toml::node &node, NetworkConfig &config) {
    outcome::Result<const toml::table *> found = table_at(node, "[sim]");
    if (!found) return failure_of(found);
    const toml::table &table = **found;
    outcome::Done read = first_failure({
        allow_keys(table, "[sim]", {"time", "wait_log", "bus_time", "exit_after_openings", "default_port"}),
        into(config.virtual_time, virtual_time(table)),
    });
    // The second group uses config.virtual_time, so a bad 'time' is reported here before
    // 'wait_log' is judged by it.
    if (!read) return read;
    // These fallbacks apply when [sim] is there but lacks the key; without the table the
    // initializers in NetworkConfig apply. The two have to agree, or adding an empty [sim] would
    // change the network.
    return first_failure({
        into(config.wait_log, wait_log(table, config.virtual_time)),
        into(config.bus_time, boolean(table, "bus_time", true)),
        into(config.exit_after_openings, integer(table, "exit_after_openings", 0, 0, INT64_MAX / 2)),
        into(config.default_port, integer(table, "default_port", 1, 1, 255)),
    });
}

// Both top-level keys are optional, so an empty text gives the default settings and no adapters.
outcome::Result<NetworkConfig> read_network(const toml::table &root, const SerialTableReader &read_serial) {
    NetworkConfig config;
    outcome::Done read = allow_keys(root, "the file", {"sim", "adapter"});
    if (!read) return outcome::failure(read.reason());
    if (const toml::node *sim = root.get("sim")) read = read_sim(*sim, config);
    if (!read) return outcome::failure(read.reason());
    if (const toml::node *adapters = root.get("adapter")) {
        const toml::array *list = adapters->as_array();
        if (list == nullptr) return mistake_at(*adapters, "'adapter' must be a list of adapters ([[adapter]])");
        std::set<int> taken;
        for (const toml::node &adapter_node : *list) {
            // The number of adapters stored so far is the index this one will have in
            // config.adapters.
            outcome::Result<AdapterConfig> adapter = read_adapter(adapter_node, taken, config.adapters.size(), read_serial);
            if (!adapter) return failure_of(adapter);
            // The port is noted before the adapter is moved into the list.
            taken.insert(adapter->port);
            config.adapters.push_back(std::move(*adapter));
        }
    }
    return config;
}

}  // namespace

namespace config_reader {

// The parsed root stays alive in this function while read_network works with pointers into it. The
// source name goes to the TOML parser along with the text.
outcome::Result<NetworkConfig> parse_network(const std::string &text, const std::string &source,
                                             const SerialTableReader &read_serial) {
    outcome::Result<toml::table> root = toml_text::parse_table(text, source);
    if (!root) return failure_of(root);
    return read_network(*root, read_serial);
}

outcome::Result<NetworkConfig> load_network(const std::string &path, const SerialTableReader &read_serial) {
    // Binary mode hands the bytes to the parser as they are in the file, without line-end
    // conversion on platforms that do it.
    std::ifstream file(path, std::ios::binary);
    if (!file) return outcome::failure(path + ": cannot be read");
    std::ostringstream text;
    text << file.rdbuf();
    return parse_network(text.str(), path, read_serial);
}

}  // namespace config_reader

// With a null reader, read_adapter checks that 'serial' is a table but does not look inside, so
// unknown keys there are not reported.
outcome::Result<NetworkConfig> parse_network(const std::string &text, const std::string &source) {
    return config_reader::parse_network(text, source, nullptr);
}

outcome::Result<NetworkConfig> load_network(const std::string &path) { return config_reader::load_network(path, nullptr); }

}  // namespace devices
