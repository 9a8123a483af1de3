// The serial side's faults on the chip's replies, as a filter that every
// reply made passes through: dropped, corrupted, or let through unchanged.
#pragma once

#include <cstdint>
#include <random>

#include "devices/fault.h"
#include "emulator/serial_config.h"

namespace emulator {

class ReplyFaults {
public:
    explicit ReplyFaults(const SerialConfig &serial);

    struct Verdict {
        bool dropped = false;
        uint8_t corruption = 0;  // the bits flipped in the reply
    };
    // The next reply's fate; search_reply: a search accelerator byte's.
    Verdict next(bool search_reply);

private:
    uint8_t search_corruption();

    devices::FaultTrigger corrupt_;
    devices::FaultTrigger drop_;
    devices::FaultTrigger search_corrupt_;
    SearchSpoil search_spoils_;
    std::mt19937_64 spoilt_bits_;  // the bits a random spoil flips
};

}  // namespace emulator
