#include "app/sensor.h"

#include <cstring>

#include "app/output.h"
#include "wire/crc.h"
#include "wire/error.h"
#include "wire/line.h"
#include "wire/session.h"
#include "wire/types.h"

namespace {

constexpr int SEND_BLOCK_SIZE = 30;
constexpr int CALIBRATION_LOAD_MS = 100;
constexpr int IN_PROGRESS_PAUSE_MS = 1000;

// Makes SNum the port's current device. The driver takes the ROM number as
// writable words, so a copy is handed over.
void make_current(int portnum, const uint8_t *SNum) {
    uint8_t rom[ROM_LEN];
    memcpy(rom, SNum, ROM_LEN);
    rom_number(portnum, rom, FALSE);
}

// Ten 0x00 bytes pass the CRC8 check (their CRC is 0), but they are what a
// line held low, a shorted bus or a device losing power mid-answer gives: no
// sample (0 Pa is a vacuum) and no set of calibration words. An answer with
// only some zero fields is a real one.
int all_zero(const uint8_t *bytes, int len) {
    for (int i = 0; i < len; i++)
        if (bytes[i] != 0) return FALSE;
    return TRUE;
}

// A step of a read failed: its code goes on the error stack, where whoever
// names the failure finds it.
int step_failed(int code) {
    error_raise(code);
    return FALSE;
}

// Selects the device, sends command, waits, selects again and reads the
// scratchpad into send_block[1..10]. TRUE when every step succeeded and the
// answer passed its check (a CRC8 of 0, and not all zeros); otherwise FALSE
// with the failed step's code pushed: 4 a selection, 15 the command, 12 the
// exchange, 22 the check (and "CRC_ERROR" printed).
int command_and_read(int portnum, int command, int wait_ms, uint8_t *send_block) {
    if (!device_select(portnum)) return step_failed(ERROR_ACCESS_FAILED);
    if (!line_write_byte(portnum, command)) return step_failed(ERROR_WRITE_BYTE);
    delay_ms(wait_ms);
    if (!device_select(portnum)) return step_failed(ERROR_ACCESS_FAILED);
    send_block[0] = CMD_READ_SCRATCHPAD;
    memset(send_block + 1, 0xFF, SCRATCHPAD_LEN);
    if (!block_transfer(portnum, FALSE, send_block, 1 + SCRATCHPAD_LEN)) return step_failed(ERROR_BLOCK_TRANSFER);
    crc8_seed(portnum, 0);
    int crc = 0;
    for (int i = 1; i <= SCRATCHPAD_LEN; i++) crc = crc8_step(portnum, send_block[i]);
    if (crc != 0 || all_zero(send_block + 1, SCRATCHPAD_LEN)) {
        output_print("CRC_ERROR\n");
        return step_failed(ERROR_CRC);
    }
    return TRUE;
}

int32_t le32(const uint8_t *bytes) {
    uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                     static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(value);
}

uint16_t le16(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

int sensor_write_mode(int portnum, const uint8_t *SNum, int mode) {
    make_current(portnum, SNum);
    if (device_select(portnum)) {
        uint8_t send_block[SEND_BLOCK_SIZE] = {static_cast<uint8_t>(CMD_WRITE_MODE), static_cast<uint8_t>(mode)};
        block_transfer(portnum, FALSE, send_block, 2);
    }
    return TRUE;
}

int sensor_read_sample(int portnum, const uint8_t *SNum, double *Press, double *Temp, uint8_t *stat, int wait_ms) {
    make_current(portnum, SNum);
    int result = FALSE;
    for (int attempt = 1; attempt <= SENSOR_ATTEMPTS; attempt++) {
        uint8_t send_block[SEND_BLOCK_SIZE];
        if (!command_and_read(portnum, CMD_START_CONVERSION, wait_ms, send_block)) continue;
        *Press = le32(send_block + 6) / 100.0;
        *Temp = le32(send_block + 2) / 10.0;
        *stat = send_block[1];
        result = TRUE;
        if (!(*stat & STATUS_IN_PROGRESS)) break;
        output_print("Measurement in progress\n");
        delay_ms(IN_PROGRESS_PAUSE_MS);
    }
    return result;
}

int sensor_read_calibration(int portnum, const uint8_t *SNum, int page, uint16_t *s) {
    make_current(portnum, SNum);
    for (int attempt = 1; attempt <= SENSOR_ATTEMPTS; attempt++) {
        uint8_t send_block[SEND_BLOCK_SIZE];
        if (!command_and_read(portnum, CMD_LOAD_CALIBRATION + page, CALIBRATION_LOAD_MS, send_block)) continue;
        for (int k = 0; k < CALIBRATION_WORDS; k++) s[k] = le16(&send_block[2 + 2 * k]);
        return TRUE;
    }
    return FALSE;
}
