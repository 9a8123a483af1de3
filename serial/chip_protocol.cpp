/*
 * Builds the chip's command bytes and checks and decodes its replies without keeping any state, so
 * each result depends on the arguments alone. The decoders for resets, single bits and searches
 * take their bits without validating the reply; the matching check functions do that separately.
 * encode_choices and decode_search share one bit layout.
 */
#include "serial/chip_protocol.h"

namespace serial::chip {

// Any speed other than Flexible (0x04) and Overdrive (0x08) gives 0, the standard code.
uint8_t speed_bits(core::Speed speed) {
    uint8_t code = 0;
    if (speed == core::Speed::Flexible) code = 1;
    if (speed == core::Speed::Overdrive) code = 2;
    return static_cast<uint8_t>(code << SPEED_SHIFT);
}

uint8_t reset_command(core::Speed speed) { return static_cast<uint8_t>(CMD_RESET | speed_bits(speed)); }

// A 1 with pull-up at Overdrive gives 0x81 + 0x08 + 0x10 + 0x02 = 0x9B.
uint8_t single_bit_command(int bit, bool pullup_after, core::Speed speed) {
    uint8_t command = CMD_SINGLE_BIT | speed_bits(speed);
    if (bit) command |= SINGLE_BIT_ONE;
    if (pullup_after) command |= SINGLE_BIT_PULLUP;
    return command;
}

uint8_t accelerator_command(bool on, core::Speed speed) {
    return static_cast<uint8_t>((on ? CMD_ACCELERATOR_ON : CMD_ACCELERATOR_OFF) | speed_bits(speed));
}

// The value is cut to three bits so that it cannot spill into the parameter number: PullupDuration
// with 7 gives 0x3F.
uint8_t write_parameter(Parameter parameter, uint8_t value) {
    return static_cast<uint8_t>(0x01 | static_cast<uint8_t>(parameter) << 4 | (value & 0x07) << 1);
}

// The parameter number sits where a write carries its value, and bits 6-4 stay 0: Rate gives 0x0F.
uint8_t read_parameter(Parameter parameter) {
    return static_cast<uint8_t>(0x01 | static_cast<uint8_t>(parameter) << 1);
}

bool reset_reply_good(uint8_t reply) { return passes(reply, RESET_REPLY); }

core::ResetResult reset_bus_state(uint8_t reply) {
    switch (reply & RESET_BUS_MASK) {
        case RESET_SHORTED: return core::ResetResult::Shorted;
        case RESET_PRESENCE: return core::ResetResult::Presence;
        case RESET_ALARMING: return core::ResetResult::AlarmingPresence;
        default: return core::ResetResult::NoPresence;
    }
}

bool program_voltage(uint8_t reply) { return (reply & RESET_PROGRAM_VOLTAGE) != 0; }

// For command 0x91 the good replies are 0x90 and 0x93; for 0x81 only 0x80.
bool single_bit_reply_good(uint8_t command, uint8_t reply) {
    bool echoed = (reply & SINGLE_BIT_ECHO) == (command & SINGLE_BIT_ECHO);
    bool both_bits = (reply & 1) == ((reply >> 1) & 1);
    bool written_zero_reads_zero = (command & SINGLE_BIT_ONE) != 0 || (reply & SINGLE_BIT_SAMPLE) == 0;
    return echoed && both_bits && written_zero_reads_zero;
}

// With 0xF0 sent, a reply of 0x30 passes, since a device may pull a 1 low, but 0x31 fails.
bool data_reply_good(uint8_t sent, uint8_t reply) { return (reply & ~sent & 0xFF) == 0; }

// Each byte carries four positions, the direction in the odd bit and the discrepancy just below
// it: with 0x02 sent, a reply of 0x01 fails and 0x03 passes.
bool accelerator_reply_good(uint8_t sent, uint8_t reply) {
    for (int position = 0; position < 4; position++) {
        int direction_bit = 2 * position + 1;
        bool chose_one = ((sent >> direction_bit) & 1) != 0;
        bool discrepancy = ((reply >> (direction_bit - 1)) & 1) != 0;
        bool took_one = ((reply >> direction_bit) & 1) != 0;
        if (chose_one && discrepancy && !took_one) return false;
    }
    return true;
}

int single_bit_value(uint8_t reply) { return reply & SINGLE_BIT_SAMPLE; }

bool pulse_reply_good(uint8_t reply) { return passes(reply, PULSE_REPLY); }

bool write_echo_good(uint8_t command, uint8_t reply) { return reply == (command & WRITE_PARAMETER_ECHO); }

int read_parameter_value(uint8_t reply) {
    // -1 lies outside the 0 to 7 that a good reply decodes to; 0x06 gives 3.
    if (!passes(reply, READ_PARAMETER_REPLY)) return -1;
    return (reply & PARAMETER_VALUE_MASK) >> 1;
}

int rate_code(int bits_per_second) {
    for (const RateCode &rate : RATES)
        if (rate.bits_per_second == bits_per_second) return rate.code;
    return -1;
}

std::vector<uint8_t> escape_data(const uint8_t *bytes, size_t count) {
    std::vector<uint8_t> out;
    // Leaves room for a few doubled bytes; more only make the vector grow.
    out.reserve(count + 4);
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] == MODE_COMMAND) out.push_back(MODE_COMMAND);
        out.push_back(bytes[i]);
    }
    return out;
}

// Byte k of either block covers ROM positions 4k to 4k+3: position 4k+j in
// bit 2j+1 (the direction), and in the reply also bit 2j (a discrepancy).
AcceleratorBlock encode_choices(const rom::Rom &choices) {
    AcceleratorBlock block{};
    // Position 5 sets 0x08 in byte 1; zeros need no write, as the block starts cleared.
    for (int position = 0; position < 64; position++)
        if (rom::rom_bit(choices, position))
            block[position / 4] = static_cast<uint8_t>(block[position / 4] | 1u << (2 * (position % 4) + 1));
    return block;
}

core::SearchPass decode_search(const AcceleratorBlock &reply) {
    core::SearchPass pass;
    for (int position = 0; position < 64; position++) {
        uint8_t byte = reply[position / 4];
        int shift = 2 * (position % 4);
        rom::set_rom_bit(pass.rom, position, (byte >> (shift + 1)) & 1);
        rom::set_rom_bit(pass.conflicts, position, (byte >> shift) & 1);
    }
    // A 1 taken at the last position with a discrepancy there is how the
    // chip reports that devices stopped answering.
    pass.complete = rom::rom_bit(pass.rom, 63) == 0 || rom::rom_bit(pass.conflicts, 63) == 0;
    return pass;
}

}  // namespace serial::chip
