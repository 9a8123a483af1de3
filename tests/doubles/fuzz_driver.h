// A driver whose every answer comes from the fuzz input: selections, echoes,
// exchange lengths and the bytes a device sends. When the input runs out,
// every call fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_driver {

void start(const uint8_t *data, size_t size);
// The next input byte (0 when the input has run out).
uint8_t next_byte();
bool exhausted();

// What the program was given and sent.
struct Counts {
    int access = 0;
    int blocks = 0;
    int touches = 0;
    int pulses = 0;
};
const Counts &counts();
// The answers of the read exchanges whose ten bytes pass the CRC8 check and
// are not all 0x00, in order.
const std::vector<std::vector<uint8_t>> &valid_answers();

}  // namespace fuzz_driver
