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
#include "outcome/outcome.h"
#include "toml_text/parse.h"

namespace devices::config_reader {

// A mistake at node: "<source>:<line of node>: <what>". Reading stops there,
// and the description fails with it.
using toml_text::mistake_at;
// Checks that a table holds only the given keys.
outcome::Done allow_keys(const toml::table &table, const std::string &where, std::initializer_list<const char *> keys);

// A key's value, or fallback when the table lacks it; a value of the wrong
// kind or outside low to high is a mistake.
outcome::Result<int64_t> integer(const toml::table &table, const char *key, int64_t fallback, int64_t low, int64_t high);
outcome::Result<double> number(const toml::table &table, const char *key, double fallback, double low, double high);
outcome::Result<bool> boolean(const toml::table &table, const char *key, bool fallback);
// A fault: a list of occurrences (1-based) that fail, or a probability from 0 to 1.
outcome::Result<FaultRule> fault_rule(const toml::table &table, const char *key);

// A value read put in its place; the read's failure when it failed.
template <typename Place, typename Value>
outcome::Done into(Place &place, const outcome::Result<Value> &read) {
    if (!read) return outcome::failure(read.reason());
    place = static_cast<Place>(*read);
    return {};
}

// The first of steps that failed, else done. Every step has been taken, in
// order, by the time this is called: for the reads of one table, none of
// which depends on another.
outcome::Done first_failure(std::initializer_list<outcome::Done> steps);

// Reads the [adapter.serial] table of the adapter with this index in the
// description's list, where that adapter is read.
using SerialTableReader = std::function<outcome::Done(size_t adapter, const toml::table &serial)>;

// parse_network and load_network, with every [adapter.serial] table handed
// to read_serial.
outcome::Result<NetworkConfig> parse_network(const std::string &text, const std::string &source,
                                             const SerialTableReader &read_serial);
outcome::Result<NetworkConfig> load_network(const std::string &path, const SerialTableReader &read_serial);

}  // namespace devices::config_reader
