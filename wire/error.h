// Process-wide stack of error codes: layer operations push the reason for a
// failure here and return FALSE or -1; callers that want the reason pop it.
#pragma once

#include <cstdio>

constexpr int ERROR_STACK_SIZE = 10;
constexpr int ERROR_TEXT_SLOTS = 150;

// Codes the layer pushes, and those the sensor commands push for the step
// of a read that failed.
constexpr int ERROR_NONE = 0;
constexpr int ERROR_ACCESS_FAILED = 4;
constexpr int ERROR_BLOCK_TOO_LARGE = 11;
constexpr int ERROR_BLOCK_TRANSFER = 12;
constexpr int ERROR_PROGRAM_PULSE = 13;
constexpr int ERROR_WRITE_BYTE = 15;
constexpr int ERROR_CRC = 22;
constexpr int ERROR_RESOURCE_ACQUIRE = 23;
constexpr int ERROR_RESOURCE_INIT = 24;
constexpr int ERROR_PORT_RANGE = 115;

// Pushes a code; the eleventh push without a pop overwrites the oldest one.
void error_raise(int code);
// Returns the newest code (0 when none is recorded) and removes it.
int error_pop(void);
// Clears the newest entry without moving the position.
void error_clear(void);
// TRUE when the newest entry holds a code.
int error_pending(void);
// The message of a code; never null. Codes without a message of their own
// (124 to 149, and anything outside 0 to 149) yield ERROR_TEXT_UNKNOWN.
const char *error_text(int code);
extern const char *const ERROR_TEXT_UNKNOWN;
// Pops one code and writes "Error <code>: <text>\r\n" to the stream.
void error_print_to(FILE *stream);
void error_print(void);
