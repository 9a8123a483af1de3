/*
 * Builds bytes, blocks, command sends and search passes out of single time slots and resets. Each
 * layer calls the one below through virtual methods, so an adapter that overrides touch_byte()
 * changes blocks, sends and search commands with it. A negative slot result ends the work at once
 * and travels up as -1, false or StepResult::Failed.
 */
#include "core/line.h"

namespace core {

using rom::rom_bit;
using rom::set_rom_bit;

bool rom_checks_out(const Rom &rom) { return rom[0] != 0x00 && rom::crc8(rom.data(), 7) == rom[7]; }

int Line::touch_byte(uint8_t byte, bool pullup_after) {
    int result = 0;
    for (int i = 0; i < 8; i++) {
        int bit = touch_bit((byte >> i) & 1, pullup_after && i == 7);
        if (bit < 0) return -1;
        result |= bit << i;
    }
    return result;
}

// After a failure the bytes before the failing one already hold replies, so the buffer can't
// simply be sent again.
int Line::touch_block(uint8_t *bytes, int count) {
    for (int i = 0; i < count; i++) {
        int byte = touch_byte(bytes[i], false);
        if (byte < 0) return -1;
        bytes[i] = static_cast<uint8_t>(byte);
    }
    return count;
}

bool Line::send_unaltered(const uint8_t *bytes, int count) {
    for (int i = 0; i < count; i++)
        if (touch_byte(bytes[i], false) != bytes[i]) return false;
    return true;
}

bool Line::search_pass(const Rom &choices, SearchPass &pass) {
    pass = SearchPass{};
    for (int position = 0; position < 64; position++) {
        int bit = touch_bit(1, false);
        int complement = touch_bit(1, false);
        if (bit < 0 || complement < 0) return false;
        // A device with a 0 pulls the first slot low, one with a 1 the second. So 0,0 means both
        // values are present, and 1,1 that nobody answered.
        if (bit == 1 && complement == 1) {
            // No device is left on the search: as an adapter that does the
            // whole pass itself reports it, every later position reads as a
            // 1 taken in conflict.
            for (; position < 64; position++) {
                set_rom_bit(pass.rom, position, 1);
                set_rom_bit(pass.conflicts, position, 1);
            }
            // The adapter worked, so this is no failure; complete stays false to tell the caller
            // that no ROM was found.
            return true;
        }
        bool conflict = bit == complement;
        int direction = conflict ? rom_bit(choices, position) : bit;
        set_rom_bit(pass.conflicts, position, conflict ? 1 : 0);
        set_rom_bit(pass.rom, position, direction);
        // Writing the direction drops the devices whose bit differs, so later positions read only
        // those still matching pass.rom.
        if (touch_bit(direction, false) < 0) return false;
    }
    pass.complete = true;
    return true;
}

bool Line::select(const uint8_t *bytes, int count) {
    ResetResult result = reset();
    bool present = result == ResetResult::Presence || result == ResetResult::AlarmingPresence;
    return present && send_unaltered(bytes, count);
}

StepResult Line::search_step(bool reset_first, uint8_t command, const Rom &choices, SearchPass &pass) {
    if (reset_first) {
        ResetResult result = reset();
        if (result == ResetResult::Failed) return StepResult::Failed;
        if (result != ResetResult::Presence && result != ResetResult::AlarmingPresence) return StepResult::NoPresence;
    }
    if (touch_byte(command, false) != command || !search_pass(choices, pass)) return StepResult::Failed;
    return StepResult::Done;
}

}  // namespace core
