// The sensor commands against a device whose every answer, echo and exchange
// result comes from the fuzz input: never more than five attempts; on FALSE
// the outputs are untouched; on TRUE they hold exactly the values of the
// last answer that passed its check; each failed attempt pushes the code of
// its step, and nothing else pushes one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/sensor.h"
#include "tests/doubles/fuzz_driver.h"
#include "wire/error.h"
#include "wire/session.h"

namespace {

const uint8_t SENSOR[8] = {0xA2, 1, 2, 3, 4, 5, 6, 0x82};

int32_t le32(const uint8_t *b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

int check_sample(int portnum) {
    double Press = -7.5, Temp = -8.5;
    uint8_t stat = 0x5A;
    int result = sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 25);
    const auto &counts = fuzz_driver::counts();
    if (counts.blocks > SENSOR_ATTEMPTS || counts.access > 2 * SENSOR_ATTEMPTS) abort();
    const auto &answers = fuzz_driver::valid_answers();
    if (!result) {
        if (Press != -7.5 || Temp != -8.5 || stat != 0x5A) abort();
        return result;
    }
    if (answers.empty()) abort();
    const auto &last = answers.back();
    if (Press != le32(&last[5]) / 100.0 || Temp != le32(&last[1]) / 10.0 || stat != last[0]) abort();
    return result;
}

int check_calibration(int portnum, int page) {
    uint16_t s[4] = {1, 2, 3, 4};
    int result = sensor_read_calibration(portnum, SENSOR, page, s);
    const auto &counts = fuzz_driver::counts();
    if (counts.blocks > SENSOR_ATTEMPTS || counts.access > 2 * SENSOR_ATTEMPTS) abort();
    const auto &answers = fuzz_driver::valid_answers();
    if (!result) {
        if (s[0] != 1 || s[1] != 2 || s[2] != 3 || s[3] != 4) abort();
        return result;
    }
    if (answers.size() != 1) abort();  // the first valid answer ends the attempts
    for (int k = 0; k < 4; k++)
        if (s[k] != (answers[0][1 + 2 * k] | answers[0][2 + 2 * k] << 8)) abort();
    return result;
}

// The codes pushed: one of a step's for each failed attempt, so all five
// attempts' after FALSE and fewer after TRUE. Pops them all.
void check_codes(int result) {
    int codes = 0;
    for (int code = error_pop(); code != 0 && codes <= ERROR_STACK_SIZE; code = error_pop(), codes++)
        if (code != ERROR_ACCESS_FAILED && code != ERROR_WRITE_BYTE && code != ERROR_BLOCK_TRANSFER && code != ERROR_CRC)
            abort();
    if (result ? codes >= SENSOR_ATTEMPTS : codes != SENSOR_ATTEMPTS) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The commands print their CRC_ERROR lines; they are not looked at here.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    int portnum = session_open_string("{3,5}");
    fuzz_driver::start(data + 1, size - 1);
    int result = data[0] & 1 ? check_calibration(portnum, ((data[0] >> 1) & 3) % 3) : check_sample(portnum);
    session_close(portnum);
    check_codes(result);
    return 0;
}
