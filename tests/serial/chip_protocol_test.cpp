// The chip's encoding against the worked examples and codes of its document.
#include <gtest/gtest.h>

#include <vector>

#include "serial/chip_protocol.h"

namespace {

namespace chip = serial::chip;

using core::ResetResult;
using core::Speed;

// The expected bytes are literals, so a wrong constant in the driver cannot hide behind itself.
// The speed sits in bits 2-3: resets 0xC1, 0xC5, 0xC9. In single-bit commands bit 4 is the value
// and bit 1 the pull-up. A parameter write holds the parameter in bits 4-6, the value in bits 1-3
// and a 1 in bit 0: parameter 3 with value 4 is 0x30 + 0x08 + 0x01 = 0x39.
TEST(ChipProtocol, CommandBytes) {
    struct Case {
        const char *name;
        uint8_t byte;
        uint8_t expected;
    } cases[] = {
        {"reset, standard", chip::reset_command(Speed::Standard), 0xC1},
        {"reset, flexible", chip::reset_command(Speed::Flexible), 0xC5},
        {"reset, overdrive", chip::reset_command(Speed::Overdrive), 0xC9},
        {"write 0", chip::single_bit_command(0, false, Speed::Standard), 0x81},
        {"write 1 / read", chip::single_bit_command(1, false, Speed::Standard), 0x91},
        {"write 0, pull-up after", chip::single_bit_command(0, true, Speed::Standard), 0x83},
        {"write 1, pull-up after", chip::single_bit_command(1, true, Speed::Standard), 0x93},
        {"read at overdrive", chip::single_bit_command(1, false, Speed::Overdrive), 0x99},
        {"accelerator on", chip::accelerator_command(true, Speed::Standard), 0xB1},
        {"accelerator on, flexible", chip::accelerator_command(true, Speed::Flexible), 0xB5},
        {"accelerator on, overdrive", chip::accelerator_command(true, Speed::Overdrive), 0xB9},
        {"accelerator off, standard", chip::accelerator_command(false, Speed::Standard), 0xA1},
        {"accelerator off, overdrive", chip::accelerator_command(false, Speed::Overdrive), 0xA9},
        {"5 V pull-up", chip::CMD_PULLUP_5V, 0xED},
        {"12 V pulse", chip::CMD_PULSE_12V, 0xFD},
        {"end of pulse", chip::CMD_PULSE_END, 0xF1},
        {"data mode", chip::MODE_DATA, 0xE1},
        {"command mode", chip::MODE_COMMAND, 0xE3},
        {"slew 1.37 V/us", chip::write_parameter(chip::Parameter::PulldownSlew, chip::SLEW_1_37_V_PER_US), 0x17},
        {"write-1 low 10 us", chip::write_parameter(chip::Parameter::Write1Low, chip::WRITE1_LOW_10_US), 0x45},
        {"sample offset 8 us", chip::write_parameter(chip::Parameter::SampleOffset, chip::SAMPLE_OFFSET_8_US), 0x5B},
        {"pull-up infinite", chip::write_parameter(chip::Parameter::PullupDuration, chip::DURATION_INFINITE), 0x3F},
        {"pull-up 524 ms (document's example)", chip::write_parameter(chip::Parameter::PullupDuration, 4), 0x39},
        {"program pulse 512 us", chip::write_parameter(chip::Parameter::ProgramPulse, chip::PROGRAM_PULSE_512_US), 0x29},
        {"read the rate", chip::read_parameter(chip::Parameter::Rate), 0x0F},
        {"rate 9600", chip::write_parameter(chip::Parameter::Rate, 0), 0x71},
        {"rate 19200", chip::write_parameter(chip::Parameter::Rate, 1), 0x73},
        {"rate 57600", chip::write_parameter(chip::Parameter::Rate, 2), 0x75},
        {"rate 115200", chip::write_parameter(chip::Parameter::Rate, 3), 0x77},
    };
    for (const Case &c : cases) EXPECT_EQ(c.byte, c.expected) << c.name;
    for (int rate : {9600, 19200, 57600, 115200}) EXPECT_GE(chip::rate_code(rate), 0) << rate;
    // A rate without a code gives -1; it is not rounded to a neighbour such as 19200 or 57600.
    EXPECT_EQ(chip::rate_code(38400), -1);
}

// A good reply has bits 7 and 6 set, so 0x4D and 0x8D fail. Bits 1-0 give the bus state: 00
// shorted, 01 presence, 10 alarming, 11 nothing. Bit 5 tells of the 12 V supply: 0xEE is an
// alarming presence with it.
TEST(ChipProtocol, ResetReplies) {
    struct Case {
        uint8_t reply;
        bool good;
        ResetResult state;
        bool program_voltage;
    } cases[] = {
        {0xCD, true, ResetResult::Presence, false},        {0xED, true, ResetResult::Presence, true},
        {0xC9, true, ResetResult::Presence, false},        // another revision: bit 2 is never tested
        {0xCC, true, ResetResult::Shorted, false},         {0xEE, true, ResetResult::AlarmingPresence, true},
        {0xCF, true, ResetResult::NoPresence, false},      {0x4D, false, ResetResult::Presence, false},
        {0x8D, false, ResetResult::Presence, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(chip::reset_reply_good(c.reply), c.good);
        // A refused reply has no meaning to decode; the state and voltage in its row are only
        // fillers.
        if (!c.good) continue;
        EXPECT_EQ(chip::reset_bus_state(c.reply), c.state);
        EXPECT_EQ(chip::program_voltage(c.reply), c.program_voltage);
    }
}

TEST(ChipProtocol, BitPulseAndParameterReplies) {
    // The reply must repeat bits 7-2 of the command, and its two low bits must be equal: 11 reads
    // as 1, 00 as 0.
    EXPECT_TRUE(chip::single_bit_reply_good(0x91, 0x93));
    EXPECT_EQ(chip::single_bit_value(0x93), 1);
    EXPECT_TRUE(chip::single_bit_reply_good(0x91, 0x90));
    EXPECT_EQ(chip::single_bit_value(0x90), 0);
    // Low bits that disagree, 01 here and 10 below, are refused rather than read as either value.
    // The first is also the command itself come back unchanged.
    EXPECT_FALSE(chip::single_bit_reply_good(0x91, 0x91));
    EXPECT_FALSE(chip::single_bit_reply_good(0x91, 0x92));

    EXPECT_TRUE(chip::pulse_reply_good(0xEC));  // after ED
    EXPECT_TRUE(chip::pulse_reply_good(0xFC));  // after FD
    // 0xCC has the form of a reset reply: bit 5, set in both pulse replies, is clear.
    EXPECT_FALSE(chip::pulse_reply_good(0xCC));

    // The echo is the command with bit 0 cleared, so the unchanged command is no good echo.
    EXPECT_TRUE(chip::write_echo_good(0x39, 0x38));  // the document's example
    EXPECT_FALSE(chip::write_echo_good(0x39, 0x39));
    EXPECT_EQ(chip::read_parameter_value(0x00), 0);  // rate read back at 9600
    // The value comes from bits 1-3: 0x06 gives 3. A reply with bit 0 set (0x0F) or bit 4 set
    // (0x16) gives -1, which no value can be.
    EXPECT_EQ(chip::read_parameter_value(0x06), 3);
    EXPECT_EQ(chip::read_parameter_value(0x0F), -1);
    EXPECT_EQ(chip::read_parameter_value(0x16), -1);
}

// The document's example: ROM bits 0-3 are 1,0,1,1 on device A and 1,1,0,1
// on device B; the later bytes answer as if no device disagreed (direction 0).
TEST(ChipProtocol, SearchAcceleratorWorkedExample) {
    rom::Rom choices{};
    EXPECT_EQ(chip::encode_choices(choices), chip::AcceleratorBlock{});  // pass 1: every byte 00

    chip::AcceleratorBlock reply{};
    // Each position takes two bits, the lower for a disagreement and the upper for the ROM bit
    // taken. 0xA6 is, from the low end, the pairs 10, 01, 10, 10: bits 1, 0, 1, 1 with a
    // disagreement at position 1.
    reply[0] = 0xA6;
    core::SearchPass pass = chip::decode_search(reply);
    EXPECT_TRUE(pass.complete);
    EXPECT_EQ(pass.rom[0] & 0x0F, 0x0D);        // 1,0,1,1 from bit 0 on: A
    EXPECT_EQ(pass.conflicts[0] & 0x0F, 0x02);  // disagreement at bit 1, 0 taken

    rom::set_rom_bit(choices, 1, 1);  // pass 2 takes 1 at bit 1
    chip::AcceleratorBlock path = chip::encode_choices(choices);
    // The choice for position n goes into bit 2n+1 of the block, so position 1 sets bit 3.
    EXPECT_EQ(path[0], 0x08);
    for (size_t k = 1; k < path.size(); k++) EXPECT_EQ(path[k], 0x00);
    // Pairs from the low end: 10, 11, 00, 10. Position 1 still reports the disagreement, now with
    // 1 taken.
    reply[0] = 0x8E;
    pass = chip::decode_search(reply);
    EXPECT_EQ(pass.rom[0] & 0x0F, 0x0B);  // 1,1,0,1: B
    EXPECT_EQ(pass.conflicts[0] & 0x0F, 0x02);
}

TEST(ChipProtocol, SearchAcceleratorBlockCarriesEveryPositionAndNeverTheModeSwitch) {
    rom::Rom rom = {0xA2, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x82};
    chip::AcceleratorBlock path = chip::encode_choices(rom);
    for (uint8_t byte : path) {
        // Choices use the odd bits alone: ROM byte 0xA2 becomes 0x08 and 0x88. As 0xE3 has bits 0
        // and 6 set, it cannot occur here.
        EXPECT_EQ(byte & 0x55, 0) << "bits 0, 2, 4, 6 stay 0";
        EXPECT_NE(byte, chip::MODE_COMMAND);
    }
    // ROM byte j from replies 2j (bits 0-3) and 2j+1 (bits 4-7).
    core::SearchPass pass = chip::decode_search(path);  // as if the chip took every choice
    // A choice sits in the same bit as the ROM bit of the reply, and the disagreement bits are 0,
    // so decoding the path gives back the ROM without conflicts.
    EXPECT_EQ(pass.rom, rom);
    EXPECT_EQ(pass.conflicts, rom::Rom{});
    EXPECT_TRUE(pass.complete);

    // With nobody answering, the pair is 11 at every position up to the last. A lone 11 is no such
    // sign: the worked example has one at a true disagreement. Position 40 is the lowest pair of
    // byte 10.
    chip::AcceleratorBlock lost = path;  // devices gone from position 40 on: 1 and discrepancy
    for (int position = 40; position < 64; position++)
        lost[position / 4] = static_cast<uint8_t>(lost[position / 4] | 3u << (2 * (position % 4)));
    EXPECT_FALSE(chip::decode_search(lost).complete);
}

TEST(ChipProtocol, TheModeSwitchByteIsDoubledInData) {
    // A single 0xE3 in data would switch the chip to command mode. Each one is doubled on its own,
    // also when two stand together, so these five bytes become eight.
    const uint8_t block[] = {0x55, 0xE3, 0xFF, 0xE3, 0xE3};
    EXPECT_EQ(chip::escape_data(block, sizeof block),
              (std::vector<uint8_t>{0x55, 0xE3, 0xE3, 0xFF, 0xE3, 0xE3, 0xE3, 0xE3}));
}

}  // namespace
