// Programming one byte of a device's one-time-programmable memory.
#pragma once

// Writes data at address with the device's write command, checks the CRC
// the device answers with (CRC8, or CRC16 when use_crc16 is not 0), applies
// the program pulse and returns the byte the device then reports.
// with_select TRUE selects the device and sends command and address (low
// byte first) first; FALSE continues a sequence under way, and address then
// only seeds the check. Returns -1 with a code pushed on failure: 4 (no
// selection), 15 (a byte not echoed), 22 (CRC), 13 (no program pulse).
int program_byte(int portnum, int data, int address, int command, int use_crc16, int with_select);
