/*
 * Programs one byte in a fixed order: optional selection with command and address, then data, CRC
 * check, program pulse and read-back. The pulse comes only after the device's CRC matches what was
 * sent, because one-time-programmable memory cannot be restored. The CRC accumulators are
 * addressed by port and seeded afresh for each byte.
 */
#include "wire/program.h"

#include "wire/crc.h"
#include "wire/error.h"
#include "wire/line.h"
#include "wire/session.h"
#include "wire/types.h"

namespace {

int fail(int code) {
    error_raise(code);
    return -1;
}

// Steps the device's CRC8 answer in after what was sent: TRUE when it checks.
int crc8_answer_checks(int portnum, int data, int address, int command, int with_select) {
    if (with_select) {
        crc8_seed(portnum, 0);
        crc8_step(portnum, command);
        crc8_step(portnum, address & 0xFF);
        crc8_step(portnum, (address >> 8) & 0xFF);
    } else {
        // With address 0x0123 the seed is 0x23, while the CRC16 variant takes the full 0x0123.
        crc8_seed(portnum, address & 0xFF);
    }
    crc8_step(portnum, data);
    // Stepping a CRC8 over its own value leaves 0, so anything else is a mismatch.
    return crc8_step(portnum, line_read_byte(portnum)) == 0 ? TRUE : FALSE;
}

// The same for a CRC16 answer: its complement, low byte first, steps the
// accumulator to CRC16_CHECK.
int crc16_answer_checks(int portnum, int data, int address, int command, int with_select) {
    if (with_select) {
        crc16_seed(portnum, 0);
        crc16_step(portnum, command);
        crc16_step(portnum, address & 0xFF);
        crc16_step(portnum, (address >> 8) & 0xFF);
    } else {
        crc16_seed(portnum, address & 0xFFFF);
    }
    crc16_step(portnum, data);
    // Separate statements keep the two reads in order, low byte before high.
    crc16_step(portnum, line_read_byte(portnum));
    return crc16_step(portnum, line_read_byte(portnum)) == CRC16_CHECK ? TRUE : FALSE;
}

}  // namespace

int program_byte(int portnum, int data, int address, int command, int use_crc16, int with_select) {
    if (with_select) {
        if (!device_select(portnum)) return fail(ERROR_ACCESS_FAILED);
        if (!line_write_byte(portnum, command)) return fail(ERROR_WRITE_BYTE);
        if (!line_write_byte(portnum, address & 0xFF)) return fail(ERROR_WRITE_BYTE);
        if (!line_write_byte(portnum, (address >> 8) & 0xFF)) return fail(ERROR_WRITE_BYTE);
    }
    if (!line_write_byte(portnum, data)) return fail(ERROR_WRITE_BYTE);
    int checks = use_crc16 ? crc16_answer_checks(portnum, data, address, command, with_select)
                           : crc8_answer_checks(portnum, data, address, command, with_select);
    if (!checks) return fail(ERROR_CRC);
    if (line_program_pulse(portnum) == 0) return fail(ERROR_PROGRAM_PULSE);
    // Not compared with data here; a caller that needs proof of programming must compare them.
    return line_read_byte(portnum);
}
