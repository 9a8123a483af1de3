// The network description reader's pieces, for a part that reads a table of
// its own in a description: the adapter emulator, the [adapter.serial] table
// of every adapter. Its values are read and its mistakes are reported as the
// description's own, in the same pass and form.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "devices/config.h"
#include "devices/fault.h"
#include "toml_text/parse.h"

namespace devices::config_reader {

// A mistake at node: the reading stops, and the description fails with
// "<source>:<line of node>: <what>".
[[noreturn]] void fail(const toml::node &node, const std::string &what);
// Checks that a table holds only the given keys.
void allow_keys(const toml::table &table, const std::string &where, std::initializer_list<const char *> keys);

// A key's value, or fallback when the table lacks it; a value of the wrong
// kind or outside low to high is a mistake.
int64_t integer(const toml::table &table, const char *key, int64_t fallback, int64_t low, int64_t high);
double number(const toml::table &table, const char *key, double fallback, double low, double high);
bool boolean(const toml::table &table, const char *key, bool fallback);
// A fault: a list of occurrences (1-based) that fail, or a probability from 0 to 1.
FaultRule fault_rule(const toml::table &table, const char *key);

// Reads the [adapter.serial] table of the adapter with this index in the
// description's list, where that adapter is read.
using SerialTableReader = std::function<void(size_t adapter, const toml::table &serial)>;

// parse_network and load_network, with every [adapter.serial] table handed
// to read_serial.
bool parse_network(const std::string &text, const std::string &source, NetworkConfig &config, std::string &error,
                   const SerialTableReader &read_serial);
bool load_network(const std::string &path, NetworkConfig &config, std::string &error,
                  const SerialTableReader &read_serial);

}  // namespace devices::config_reader
