// The sensor device's command protocol: its mode byte, a CRC-checked sample
// of pressure and temperature, and its calibration pages.
#pragma once

#include <cstdint>

constexpr int SENSOR_FAMILY = 0xA2;

constexpr int CMD_WRITE_MODE = 0x4E;
constexpr int CMD_START_CONVERSION = 0x44;
constexpr int CMD_LOAD_CALIBRATION = 0x47;  // + page, 0 to 2
constexpr int CMD_READ_SCRATCHPAD = 0xBE;

constexpr int SCRATCHPAD_LEN = 10;
constexpr int CALIBRATION_PAGES = 3;
constexpr int CALIBRATION_WORDS = 4;

// Status bits of a sample; STATUS_IN_PROGRESS means the values are not fresh.
constexpr uint8_t STATUS_OVERSAMPLING = 0x01;
constexpr uint8_t STATUS_MULTI = 0x02;
constexpr uint8_t STATUS_CONTINUOUS = 0x04;
constexpr uint8_t STATUS_IN_PROGRESS = 0x08;

// How often a sample or a calibration page is tried before giving up.
constexpr int SENSOR_ATTEMPTS = 5;

// Writes the mode byte to the device SNum. It has no failure to return: when
// the device cannot be selected nothing is sent, the result is TRUE all the
// same, and the sample read next finds the device missing.
int sensor_write_mode(int portnum, const uint8_t *SNum, int mode);

// Starts a conversion, waits wait_ms and reads the answer. On TRUE, Press
// holds hPa, Temp degrees Celsius and stat the status byte; on FALSE (five
// failed attempts) they are left as they were. Prints "CRC_ERROR" for each
// answer that fails its check (a wrong CRC8, or ten 0x00 bytes) and
// "Measurement in progress" (then waits a second and tries again) for each
// answer that is not fresh yet. Every failed attempt pushes the code of the
// step that failed (4 a selection, 15 the command byte, 12 the scratchpad's
// exchange, 22 its check): after FALSE the newest code is the last attempt's.
int sensor_read_sample(int portnum, const uint8_t *SNum, double *Press, double *Temp, uint8_t *stat, int wait_ms);

// Reads calibration page 0, 1 or 2 into the four raw words s. On FALSE (five
// failed attempts) s is left as it was. Checks, prints and pushes codes as a
// sample does.
int sensor_read_calibration(int portnum, const uint8_t *SNum, int page, uint16_t *s);
