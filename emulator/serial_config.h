// The serial side of every adapter, from the [adapter.serial] tables of a
// network description: what the adapter emulator puts between its
// pseudo-terminal and the adapter's network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/config.h"
#include "devices/fault.h"

namespace emulator {

// What a chip waiting for its calibration byte makes of a master reset byte
// (00h at a lower rate than its own): another master reset, or its calibration.
enum class UncalibratedLowRate { Reset, Calibration };

// What a spoilt search accelerator reply gets wrong: one direction bit (the
// ROM number goes wrong), one discrepancy bit (the path goes wrong), or
// random bits of the byte, as a bad line spoils it.
enum class SearchSpoil { Rom, Path, Random };

struct SerialConfig {
    bool chip = true;                     // false: no chip behind the port, the terminal stays silent
    int64_t unplug_after_detections = 0;  // detections it answers before it is unplugged at the next master reset; 0: never
    int64_t unplug_after_replies = 0;     // reply bytes it makes before it is unplugged; 0: never
    double replug_after_s = 0.0;          // seconds until it is plugged in again, on a new terminal; 0: never
    bool shorted = false;                 // the 1-Wire line is shorted: resets answer shorted, every slot reads 0
    int64_t reply_delay_us = 0;           // a slow chip: every reply comes this much later
    devices::FaultRule reply_corrupted;   // reply bytes sent with bits flipped
    devices::FaultRule reply_dropped;     // reply bytes never sent
    devices::FaultRule search_reply_corrupted;  // search accelerator reply bytes sent with one direction bit flipped
    uint64_t seed = 1;                    // seeds the faults given as a probability and the link's jitter
    int latency_ms = 0;                   // the link hands replies over only on ticks this far apart; 0: at once
    int latency_jitter_ms = 0;            // each tick comes up to this much late (at most latency_ms)
    UncalibratedLowRate uncalibrated_low_rate = UncalibratedLowRate::Reset;
    bool reset_byte_calibrates = false;   // a master reset byte is also the calibration, even for a chip in step
    SearchSpoil search_reply_spoils = SearchSpoil::Rom;  // what search_reply_corrupted flips
    int64_t power_up_ms = 0;              // powered by the port's lines: deaf this long after they rise; 0: own power
    int64_t flood_after_replies = 0;      // once it has made this many reply bytes, the line floods; 0: never
    double flood_for_s = 1.0;             // the flood's length: noise as fast as the terminal takes it
};

// A network description with the serial side of each of its adapters, in
// the same order (the defaults for an adapter without the table).
struct EmulatorConfig {
    devices::NetworkConfig network;
    std::vector<SerialConfig> serial;
};

// Parses a description, as devices::parse_network does, with every
// [adapter.serial] table. On a mistake config is left empty.
bool parse_emulator_config(const std::string &text, const std::string &source, EmulatorConfig &config,
                           std::string &error);
// Reads and parses a file, as above.
bool load_emulator_config(const std::string &path, EmulatorConfig &config, std::string &error);

}  // namespace emulator
