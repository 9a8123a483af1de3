// The driver library's calls, answered over the lines of a set of ports:
// sessions and their handles, the search state kept in the caller's state
// area, search and alarm search, family search set-up and skip, the ROM
// number, the four access calls, block exchanges, levels and program pulse.
// Every kind of adapter shares this code; it only knows its line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "core/line.h"
#include "wire/driver_values.h"

namespace core {

// Answer to a call whose handle names no set-up session, or whose adapter
// gave no answer.
constexpr int16_t INVALID_HANDLE = -1;

class DriverCore {
public:
    explicit DriverCore(std::unique_ptr<Ports> ports);
    virtual ~DriverCore() = default;
    DriverCore(const DriverCore &) = delete;
    DriverCore &operator=(const DriverCore &) = delete;

    // A handle (> 0) with 5 in bits 4-7, or 0 when the port is not of the
    // serial port type or cannot be opened.
    // The driver takes no session options: options is not looked at.
    int32_t start_session(int16_t port_num, int16_t port_type, void *options = nullptr);
    // 1 when the adapter was detected and set up; 0 otherwise.
    int16_t setup(int32_t h);
    // Releases the port, whatever state the session is in.
    int16_t close(int32_t h);
    int16_t end_session(int32_t h);
    int16_t read_default_port(int16_t *port_num, int16_t *port_type) const;

    // 1 presence, 2 alarming presence, 3 shorted, 0 nothing on the line.
    int16_t touch_reset(int32_t h);
    int16_t touch_bit(int32_t h, int16_t bit);
    int16_t touch_byte(int32_t h, int16_t byte);
    // Operation 0 sets the speed, 1 reads it; answers the speed in effect.
    int16_t one_wire_com(int32_t h, int16_t op, int16_t speed);
    // Operation 0 sets the level (at once, or a strong pull-up after the next
    // bit or byte), 1 reads it; answers the level in effect or armed.
    int16_t one_wire_level(int32_t h, int16_t op, int16_t level, int16_t prime);
    // 1 when the pulse was applied, 0 otherwise.
    int16_t program_pulse(int32_t h);

    // 1 when a device was found; it is then the state area's current device.
    int16_t search(int32_t h, void *area, int16_t first, int16_t do_reset, int16_t command);
    // With words[0] = 0 reads the current ROM number into words; otherwise
    // makes words the current ROM number.
    int16_t rom(int32_t h, void *area, int16_t *words);
    int16_t family_search_setup(int32_t h, void *area, int16_t family);
    int16_t skip_family(int32_t h, void *area);

    // Reset with presence, then match ROM with the current ROM number: 1 when
    // the line carried it unaltered. What a device makes of it, the line
    // cannot tell.
    int16_t access(int32_t h, void *area);
    // As access, after a search pass on the current ROM number (alarm search
    // for the alarm variant) has shown the device on the line.
    int16_t strong_access(int32_t h, void *area);
    int16_t strong_alarm_access(int32_t h, void *area);
    // Overdrive match ROM: the command at standard speed, the ROM number and
    // everything after it at overdrive speed.
    int16_t over_access(int32_t h, void *area);

    // Bytes exchanged; block_io resets first and exchanges nothing without presence.
    int16_t block_io(int32_t h, uint8_t *buf, int16_t len);
    int16_t block_stream(int32_t h, uint8_t *buf, int16_t len);

protected:
    Ports &ports() { return *ports_; }

private:
    struct Session {
        int16_t port_num = 0;
        std::unique_ptr<Line> line;  // null once the port is released
        bool ready = false;          // set up
        Level level = Level::Normal;
        int16_t armed = PRIME_NOW;  // a strong pull-up waits for the next bit or byte
        Speed speed = Speed::Standard;
    };

    // The line of a set-up session, or null.
    Line *live(int32_t h);
    bool present(Line &line);
    bool send(Line &line, uint8_t byte);
    bool search_for(Line &line, uint8_t command, const Rom &rom);
    int16_t match(int32_t h, void *area, uint8_t command, bool overdrive);
    // Access after a search pass with the given command has found the device.
    int16_t checked_access(int32_t h, void *area, uint8_t search_command);
    bool pullup_armed(Session &session, int16_t prime);

    std::unique_ptr<Ports> ports_;
    std::map<int32_t, Session> sessions_;
    int32_t next_serial_ = 1;
};

}  // namespace core
