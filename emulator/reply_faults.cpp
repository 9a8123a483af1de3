/*
 * Builds three separately seeded fault triggers from the serial settings and asks them, reply by
 * reply, whether it is dropped and which bits flip.
 */
#include "emulator/reply_faults.h"

#include "emulator/chip_codes.h"

namespace emulator {

ReplyFaults::ReplyFaults(const SerialConfig &serial)
    : corrupt_(serial.reply_corrupted, serial.seed * 2 + 1),
      drop_(serial.reply_dropped, serial.seed * 2 + 2),
      search_corrupt_(serial.search_reply_corrupted, serial.seed * 2 + 3),
      search_corruption_(serial.search_fault_spoils_path ? SEARCH_PATH_CORRUPTION : SEARCH_CORRUPTION) {}

ReplyFaults::Verdict ReplyFaults::next(bool search_reply) {
    Verdict verdict;
    verdict.dropped = drop_.next();
    // Asked even when the reply is dropped, so a drop never shifts which later replies are
    // corrupted.
    verdict.corruption = corrupt_.next() ? CORRUPTION : 0;
    if (search_reply && search_corrupt_.next()) verdict.corruption ^= search_corruption_;
    return verdict;
}

}  // namespace emulator
