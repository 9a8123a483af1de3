// Values shared by every layer of the program: truth values, the number of
// port numbers, and the 1-Wire ROM-level protocol constants.
#pragma once

#include <cstdint>

constexpr int TRUE = 1;
constexpr int FALSE = 0;

// Port numbers, the slots of the session table, run from 0 to MAX_PORTNUM - 1;
// every module that keeps something per port sizes its table with it.
constexpr int MAX_PORTNUM = 16;

// An 8-byte ROM number: byte 0 the family code, bytes 1-6 the serial number,
// byte 7 the CRC8 of bytes 0-6.
constexpr int ROM_LEN = 8;

// ROM commands the driver sends when it searches the network.
constexpr int16_t CMD_SEARCH_ROM = 0xF0;
constexpr int16_t CMD_ALARM_SEARCH = 0xEC;
