// The values the driver calls take and give, named once for the program and
// for the driver libraries built here, beside the list of the calls.
#pragma once

#include <cstdint>

// The port type of a serial adapter, the only one the program opens and the
// drivers built here accept.
constexpr int16_t PORT_TYPE_SERIAL = 5;

// A session handle carries its port type in bits 4 to 7.
constexpr int HANDLE_PORT_TYPE_SHIFT = 4;
constexpr int32_t HANDLE_PORT_TYPE_MASK = 0xF0;
constexpr int32_t HANDLE_TYPE_SERIAL = PORT_TYPE_SERIAL << HANDLE_PORT_TYPE_SHIFT;

// TMOneWireLevel: its operations ...
constexpr int16_t LEVEL_OPERATION_SET = 0;
constexpr int16_t LEVEL_OPERATION_QUERY = 1;
// ... the line levels it sets ...
constexpr int16_t DRIVER_LEVEL_NORMAL = 0;
constexpr int16_t DRIVER_LEVEL_STRONG_PULLUP = 1;
constexpr int16_t DRIVER_LEVEL_BREAK = 2;
constexpr int16_t DRIVER_LEVEL_PROGRAM = 3;
// ... and when it sets them: at once, after the next bit, after the next byte.
constexpr int16_t PRIME_NOW = 0;
constexpr int16_t PRIME_AFTER_BIT = 1;
constexpr int16_t PRIME_AFTER_BYTE = 2;
