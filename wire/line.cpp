/*
 * Turns a port number into its driver handle and passes resets, bit, byte and block exchanges and
 * level changes on to the driver. Several answers are reduced to TRUE or FALSE. No state is kept
 * here, so the port must already hold an open session. The primed variants set up the strong
 * pull-up before the exchange it is to follow.
 */
#include "wire/line.h"

#include "platform/os_time.h"
#include "wire/driver.h"
#include "wire/driver_values.h"
#include "wire/error.h"
#include "wire/session.h"
#include "wire/types.h"

namespace {

void level_normal(int32_t handle) { driver::TMOneWireLevel(handle, LEVEL_OPERATION_SET, DRIVER_LEVEL_NORMAL, PRIME_NOW); }

}  // namespace

int line_reset(int portnum) {
    int result = driver::TMTouchReset(session_handle(portnum));
    return (result == 1 || result == 2) ? TRUE : FALSE;
}

int line_touch_bit(int portnum, int bit) {
    return driver::TMTouchBit(session_handle(portnum), static_cast<int16_t>(bit));
}

int line_touch_byte(int portnum, int byte) {
    return driver::TMTouchByte(session_handle(portnum), static_cast<int16_t>(byte));
}

int line_write_byte(int portnum, int byte) { return line_touch_byte(portnum, byte) == byte ? TRUE : FALSE; }

int line_read_byte(int portnum) { return line_touch_byte(portnum, 0xFF); }

int line_speed(int portnum, int speed) {
    return driver::TMOneWireCom(session_handle(portnum), 0, static_cast<int16_t>(speed));
}

int line_level(int portnum, int level) {
    int32_t handle = session_handle(portnum);
    int read_back = FALSE;
    // Must run before the switch, since afterwards the query would report the new level; the
    // result matters only when returning to normal.
    if ((handle & HANDLE_PORT_TYPE_MASK) == HANDLE_TYPE_SERIAL)
        read_back = driver::TMOneWireLevel(handle, LEVEL_OPERATION_QUERY, 0, 0) == 1 ? TRUE : FALSE;
    switch (level) {
        case LEVEL_NORMAL:
            level_normal(handle);
            if (read_back) driver::TMTouchBit(handle, 1);
            break;
        case LEVEL_STRONG_PULLUP:
            driver::TMOneWireLevel(handle, LEVEL_OPERATION_SET, DRIVER_LEVEL_STRONG_PULLUP, PRIME_NOW);
            break;
        case LEVEL_BREAK:
            driver::TMOneWireLevel(handle, LEVEL_OPERATION_SET, DRIVER_LEVEL_BREAK, PRIME_NOW);
            break;
        case LEVEL_PROGRAM:
            driver::TMOneWireLevel(handle, LEVEL_OPERATION_SET, DRIVER_LEVEL_PROGRAM, PRIME_NOW);
            break;
        // An unknown level, such as 3, changes nothing yet is still returned, so the return value
        // does not prove a change.
        default:
            break;
    }
    return level;
}

int line_program_pulse(int portnum) { return driver::TMProgramPulse(session_handle(portnum)); }

int line_write_byte_primed(int portnum, int byte) {
    int32_t handle = session_handle(portnum);
    driver::TMOneWireLevel(handle, LEVEL_OPERATION_SET, DRIVER_LEVEL_STRONG_PULLUP, PRIME_AFTER_BYTE);
    // On a match the level is not restored here, so the caller ends the pull-up with line_level
    // and LEVEL_NORMAL; a mismatch ends it at once.
    if (driver::TMTouchByte(handle, static_cast<int16_t>(byte)) == byte) return TRUE;
    level_normal(handle);
    return FALSE;
}

int line_read_byte_primed(int portnum) {
    int32_t handle = session_handle(portnum);
    driver::TMOneWireLevel(handle, LEVEL_OPERATION_SET, DRIVER_LEVEL_STRONG_PULLUP, PRIME_AFTER_BYTE);
    return driver::TMTouchByte(handle, 0xFF);
}

int line_read_bit_primed(int portnum, int expected_bit) {
    int32_t handle = session_handle(portnum);
    driver::TMOneWireLevel(handle, LEVEL_OPERATION_SET, DRIVER_LEVEL_STRONG_PULLUP, PRIME_AFTER_BIT);
    // Sending 1 makes a read slot, in which the device can hold the line low to answer 0.
    if (driver::TMTouchBit(handle, 1) == expected_bit) return TRUE;
    level_normal(handle);
    return FALSE;
}

int block_transfer(int portnum, int reset_first, uint8_t *block, int count) {
    // Checked before narrowing to 16 bits, so 65537 is refused instead of becoming a length of 1.
    if (count > MAX_BLOCK_LEN) {
        error_raise(ERROR_BLOCK_TOO_LARGE);
        return FALSE;
    }
    int32_t handle = session_handle(portnum);
    int16_t length = static_cast<int16_t>(count);
    int exchanged = reset_first ? driver::TMBlockIO(handle, block, length) : driver::TMBlockStream(handle, block, length);
    return exchanged == count ? TRUE : FALSE;
}

// A negative ms becomes 0; cast directly, -1 would wait 4294967295 ms, about 49 days.
void delay_ms(int ms) { os_sleep_ms(ms > 0 ? static_cast<uint32_t>(ms) : 0u); }

uint32_t tick_ms(void) { return os_tick_ms(); }
