// Driver sessions as small port numbers, and device addressing on them.
// A port number (0 to MAX_PORTNUM - 1) names a slot of the session table;
// every later operation of the layer takes it first.
#pragma once

#include <cstdint>

#include "wire/types.h"

// Opens a session from a port string "{n,t}" (driver port number n, driver
// port type t) in the lowest free slot. A null string opens on the driver
// port and type remembered from the last opening. Returns the port number,
// or -1 with code 115 (no free slot), 23 (no session) or 24 (no set-up) pushed.
//
// The string is read only up to its terminator and at most up to position 14.
// Where a text would run past the end, it ends there: "{15}" (no ",") gives
// port 15 and type 0; "{1,5" (no "}") gives port 1 and type 5; "" and "{"
// give port 0 and type 0.
int session_open_string(const char *port_text);

// Opens a session in the given slot on the driver port number given in
// decimal by port_text, with the port type the driver reports as its default.
// A null port_text keeps the driver's default port number too. Returns TRUE,
// or FALSE with code 115 (slot outside 0-15 or open), 23 or 24 pushed.
int session_open_number(int portnum, const char *port_text);

// The driver handle of an open port number; no check is made.
int32_t session_handle(int portnum);

// The driver port number (the COM number) an open port number's session was
// started on; no check is made.
int session_port_number(int portnum);

// Closes the session of an open port number and frees its slot.
void session_close(int portnum);

// Searches the network: TRUE when a device was found, which becomes the
// port's current device. search_first starts over; search_next goes on.
int search_first(int portnum, int reset_first, int alarming_only);
int search_next(int portnum, int reset_first, int alarming_only);

// With fetch TRUE reads the current device's ROM number into SNum (8 bytes);
// otherwise makes SNum the current device. A ROM number whose byte 0 is 0
// cannot be made current.
void rom_number(int portnum, uint8_t *SNum, int fetch);

// Limits the next search to a family code / skips the rest of the current family.
void family_target(int portnum, int family);
void family_skip(int portnum);

// Selects the current device: TRUE when the driver confirms it.
int device_select(int portnum);
int device_select_verified(int portnum, int alarming_only);
int device_select_overdrive(int portnum);
