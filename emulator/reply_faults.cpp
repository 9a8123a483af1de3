#include "emulator/reply_faults.h"

#include "emulator/chip_codes.h"

namespace emulator {

ReplyFaults::ReplyFaults(const SerialConfig &serial)
    : corrupt_(serial.reply_corrupted, serial.seed * 2 + 1),
      drop_(serial.reply_dropped, serial.seed * 2 + 2),
      search_corrupt_(serial.search_reply_corrupted, serial.seed * 2 + 3),
      search_spoils_(serial.search_reply_spoils),
      spoilt_bits_(serial.seed * 2 + 4) {}

// A random spoil flips at least one bit: each of the 255 patterns alike.
uint8_t ReplyFaults::search_corruption() {
    switch (search_spoils_) {
        case SearchSpoil::Rom: return SEARCH_CORRUPTION;
        case SearchSpoil::Path: return SEARCH_PATH_CORRUPTION;
        case SearchSpoil::Random: break;
    }
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(spoilt_bits_));
}

ReplyFaults::Verdict ReplyFaults::next(bool search_reply) {
    Verdict verdict;
    verdict.dropped = drop_.next();
    verdict.corruption = corrupt_.next() ? CORRUPTION : 0;
    if (search_reply && search_corrupt_.next()) verdict.corruption ^= search_corruption();
    return verdict;
}

}  // namespace emulator
