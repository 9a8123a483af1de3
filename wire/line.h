// Bit, byte and block operations on an open port number, and the time
// services. Each looks up the port's session handle (no range check) and
// makes one to three driver calls.
#pragma once

#include <cstdint>

// Largest block block_transfer exchanges in one go.
constexpr int MAX_BLOCK_LEN = 192;

// Line levels line_level understands: normal, strong pull-up, program level
// (the driver's program level) and break (the driver's break).
constexpr int LEVEL_NORMAL = 0;
constexpr int LEVEL_STRONG_PULLUP = 2;
constexpr int LEVEL_PROGRAM = 4;
constexpr int LEVEL_BREAK = 8;

// TRUE when the reset succeeded (the driver answers 1 or 2).
int line_reset(int portnum);
// The bit / byte read back in the time slots of the one sent.
int line_touch_bit(int portnum, int bit);
int line_touch_byte(int portnum, int byte);
// TRUE when the byte comes back unchanged.
int line_write_byte(int portnum, int byte);
// The byte the device sends (0xFF written).
int line_read_byte(int portnum);
// The driver's answer to a speed change.
int line_speed(int portnum, int speed);
// Changes the line level; returns the requested level.
int line_level(int portnum, int level);
// The driver's answer to a program pulse; 0 is failure.
int line_program_pulse(int portnum);
// The same with a strong pull-up primed for after the byte or bit.
int line_write_byte_primed(int portnum, int byte);
int line_read_byte_primed(int portnum);
int line_read_bit_primed(int portnum, int expected_bit);

// Sends count bytes of block and overwrites them with the bytes read in the
// same time slots. With reset_first a reset comes first. Returns TRUE when
// all count bytes were exchanged; FALSE for a short exchange, or with code
// 11 pushed when count is above MAX_BLOCK_LEN (nothing is sent then).
int block_transfer(int portnum, int reset_first, uint8_t *block, int count);

// Suspends the program for ms milliseconds.
void delay_ms(int ms);
// The system's millisecond tick count.
uint32_t tick_ms(void);
