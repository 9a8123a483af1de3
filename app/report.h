// What the program does with a listed sensor device, and every line the user
// reads about it.
#pragma once

#include <cstdint>

constexpr double LOG_PRESSURE_OFFSET = 37.84;  // hPa, added in logging lines only
constexpr int LOG_SAMPLES = 2000;
constexpr int LOG_PAUSE_MS = 60000;
constexpr int LOG_MODE = 0x37;

// Called for every listed device: the first sensor device of the run gets a
// one-shot report, every later meeting a logging run. Other families are
// left alone.
void sensor_dispatch(int portnum, const uint8_t *SNum);

// Forgets the one-shot reports made, as at the program's start, so that the
// next sensor met gets a one-shot report again. It exists for tests, which
// meet sensors in many cases within one process; the program never calls it.
void report_reset(void);

// One sample with the given mode byte and conversion wait, printed, then the
// calibration coefficients. Returns report_calibration's result (TRUE).
int report_single(int portnum, const uint8_t *SNum, int mode, int wait_ms);

// Prints the calibration coefficients of every page that could be read. It
// has no failure to return: a page that cannot be read is left out, and the
// result is TRUE whatever was printed.
int report_calibration(int portnum, const uint8_t *SNum);

// LOG_SAMPLES samples in LOG_MODE, each printed with the offset pressure and
// its number, LOG_PAUSE_MS after each. A sample that cannot be read leaves
// its line out; a stretch of them is named on standard error at its first
// sample (with the reason) and at the sample read again (with the count lost).
void report_log(int portnum, const uint8_t *SNum);
