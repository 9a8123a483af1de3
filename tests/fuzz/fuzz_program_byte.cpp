// Byte programming against fuzzed device answers: a failure comes with
// exactly one code pushed, and the pulse is applied only after a CRC that
// checks; a success pushes nothing and applied exactly one pulse.
#include <cstdint>
#include <cstdlib>

#include "tests/doubles/fuzz_driver.h"
#include "wire/error.h"
#include "wire/program.h"
#include "wire/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    int value = data[0];
    int address = data[1] | data[2] << 8;
    int command = data[3];
    int use_crc16 = data[4] & 1;
    int with_select = (data[4] >> 1) & 1;
    int portnum = session_open_string("{3,5}");
    fuzz_driver::start(data + 5, size - 5);
    int result = program_byte(portnum, value, address, command, use_crc16, with_select);
    int code = error_pop();
    int more = error_pop();
    const auto &counts = fuzz_driver::counts();
    if (result == -1 && code == 0) {
        // The byte read back after the pulse is the driver's own answer,
        // which may itself be -1.
        if (counts.pulses != 1 || more != 0) abort();
    } else if (result == -1) {
        if (code != 4 && code != 15 && code != 22 && code != 13) abort();
        if (more != 0) abort();
        if (code != 13 && counts.pulses != 0) abort();
        if (code == 13 && counts.pulses != 1) abort();
    } else {
        if (code != 0 || counts.pulses != 1) abort();
        if (result < -32768 || result > 32767) abort();
    }
    if (!with_select && counts.access != 0) abort();
    session_close(portnum);
    return 0;
}
