#include "wire/session.h"

#include <cstdlib>
#include <cstring>

#include "wire/driver.h"
#include "wire/error.h"
#include "wire/types.h"

namespace {

// Port strings are cut off at this length; the texts cut out of them are
// held in buffers of PORT_FIELD_SIZE characters.
constexpr int PORT_TEXT_MAX = 12;
constexpr int PORT_FIELD_SIZE = 15;
// The furthest position the parse can reach: the first character of the
// type text, after a port text that ran up to PORT_TEXT_MAX and its ",".
constexpr int PORT_TEXT_REACH = PORT_TEXT_MAX + 2;

int32_t session_slots[MAX_PORTNUM];
int16_t session_ports[MAX_PORTNUM];  // the driver port number of each slot's session
uint8_t driver_state[MAX_PORTNUM][DRIVER_STATE_SIZE];
int table_initialised = FALSE;
int16_t default_portnum = 1;
int16_t default_porttype = 2;

void init_table(void) {
    if (table_initialised) return;
    for (int32_t &slot : session_slots) slot = 0;
    table_initialised = TRUE;
}

// Decimal value of a text as atoi reads it (leading digits), kept to 16 bits.
// It is read into 64 bits on every build: a long has 32 on Windows, where
// strtol would stop a long number at its largest value and give another port.
int16_t decimal16(const char *text) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(strtoll(text, nullptr, 10)) & 0xFFFF));
}

// Copies the text that starts at *pos into field: at least one character,
// then on until the next position holds stop or lies beyond len. Positions
// past the string's terminator (available characters: avail) are never read.
void cut_field(const char *text, int avail, int len, char stop, int *pos, char *field) {
    int i = *pos;
    int j = 0;
    if (i <= avail) {
        do {
            field[j++] = text[i++];
        } while (i <= len && text[i] != stop);
    }
    field[j] = '\0';
    *pos = i;
}

void parse_port_text(const char *port_text) {
    char portnum_str[PORT_FIELD_SIZE];
    char porttype_str[PORT_FIELD_SIZE];
    int avail = static_cast<int>(strnlen(port_text, PORT_TEXT_REACH + 1));
    int len = avail < PORT_TEXT_MAX ? avail : PORT_TEXT_MAX;
    int pos = 1;  // position 0 holds the "{" and is not examined
    cut_field(port_text, avail, len, ',', &pos, portnum_str);
    pos++;  // the ","
    cut_field(port_text, avail, len, '}', &pos, porttype_str);
    default_portnum = decimal16(portnum_str);
    default_porttype = decimal16(porttype_str);
}

// Starts and sets up a driver session on the remembered port in the slot.
int start_session(int portnum) {
    int32_t handle = driver::TMExtendedStartSession(default_portnum, default_porttype, nullptr);
    session_slots[portnum] = handle;
    session_ports[portnum] = default_portnum;
    if (handle <= 0) {
        error_raise(ERROR_RESOURCE_ACQUIRE);
        session_slots[portnum] = 0;
        return FALSE;
    }
    if (driver::TMSetup(handle) != 1) {
        driver::TMClose(handle);
        driver::TMEndSession(handle);
        error_raise(ERROR_RESOURCE_INIT);
        session_slots[portnum] = 0;
        return FALSE;
    }
    return TRUE;
}

int16_t search_command(int alarming_only) { return alarming_only ? CMD_ALARM_SEARCH : CMD_SEARCH_ROM; }

int search(int portnum, int16_t first, int reset_first, int alarming_only) {
    int result = driver::TMSearch(session_slots[portnum], driver_state[portnum], first,
                                  static_cast<int16_t>(reset_first), search_command(alarming_only));
    return result == 1 ? TRUE : FALSE;
}

}  // namespace

int session_open_string(const char *port_text) {
    init_table();
    int portnum = 0;
    while (portnum < MAX_PORTNUM && session_slots[portnum] != 0) portnum++;
    if (portnum == MAX_PORTNUM) {
        error_raise(ERROR_PORT_RANGE);
        return -1;
    }
    if (port_text != nullptr) parse_port_text(port_text);
    return start_session(portnum) ? portnum : -1;
}

int session_open_number(int portnum, const char *port_text) {
    init_table();
    if (portnum < 0 || portnum >= MAX_PORTNUM || session_slots[portnum] != 0) {
        error_raise(ERROR_PORT_RANGE);
        return FALSE;
    }
    driver::TMReadDefaultPort(&default_portnum, &default_porttype);
    if (port_text != nullptr) default_portnum = decimal16(port_text);
    return start_session(portnum);
}

int32_t session_handle(int portnum) { return session_slots[portnum]; }

int session_port_number(int portnum) { return session_ports[portnum]; }

void session_close(int portnum) {
    driver::TMClose(session_slots[portnum]);
    driver::TMEndSession(session_slots[portnum]);
    session_slots[portnum] = 0;
}

int search_first(int portnum, int reset_first, int alarming_only) {
    return search(portnum, 1, reset_first, alarming_only);
}

int search_next(int portnum, int reset_first, int alarming_only) {
    return search(portnum, 0, reset_first, alarming_only);
}

namespace {

// The driver's one call does both: a ROM buffer whose byte 0 is 0 asks for
// the current device's ROM number, any other makes it the current device.
void read_current_rom(int portnum, uint8_t *SNum) {
    // Zeroed, so that a read the driver does not complete brings back zeros
    // rather than whatever the stack held.
    int16_t ROM[ROM_LEN] = {0};
    driver::TMRom(session_slots[portnum], driver_state[portnum], ROM);
    for (int i = 0; i < ROM_LEN; i++) SNum[i] = static_cast<uint8_t>(ROM[i] & 0xFF);
}

void make_rom_current(int portnum, const uint8_t *SNum) {
    int16_t ROM[ROM_LEN] = {0};
    for (int i = 0; i < ROM_LEN; i++) ROM[i] = SNum[i];
    driver::TMRom(session_slots[portnum], driver_state[portnum], ROM);
}

}  // namespace

void rom_number(int portnum, uint8_t *SNum, int fetch) {
    if (fetch) {
        read_current_rom(portnum, SNum);
    } else {
        make_rom_current(portnum, SNum);
    }
}

void family_target(int portnum, int family) {
    driver::TMFamilySearchSetup(session_slots[portnum], driver_state[portnum], static_cast<int16_t>(family));
}

void family_skip(int portnum) { driver::TMSkipFamily(session_slots[portnum], driver_state[portnum]); }

int device_select(int portnum) {
    return driver::TMAccess(session_slots[portnum], driver_state[portnum]) == 1 ? TRUE : FALSE;
}

int device_select_verified(int portnum, int alarming_only) {
    int32_t handle = session_slots[portnum];
    int result = alarming_only ? driver::TMStrongAlarmAccess(handle, driver_state[portnum])
                               : driver::TMStrongAccess(handle, driver_state[portnum]);
    return result == 1 ? TRUE : FALSE;
}

int device_select_overdrive(int portnum) {
    return driver::TMOverAccess(session_slots[portnum], driver_state[portnum]) == 1 ? TRUE : FALSE;
}
