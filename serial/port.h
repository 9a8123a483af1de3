// A byte port: one serial device held for one session. The serial line only
// talks to the adapter through this interface; each system has its own
// implementation (port_posix.cpp with termios; a Windows one can sit beside
// it) and tests put a scripted port in its place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/real_time.h"

namespace serial {

// How a read ended.
enum class ReadStatus {
    Complete,  // every byte asked for arrived
    Timeout,   // the deadline passed first (the bytes that did arrive are kept)
    Failed,    // the device went away or failed (hang-up, I/O error)
};

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    size_t count = 0;  // bytes read
};

class Port {
public:
    virtual ~Port() = default;

    // Sets the rate both ways, in bits per second, with 8N1 framing. False
    // when the system refuses it.
    virtual bool set_rate(int bits_per_second) = 0;
    // Queues all bytes for sending; false when the device failed.
    virtual bool write(const uint8_t *bytes, size_t count) = 0;
    // Reads count bytes, waiting until deadline (on now()'s clock) at most.
    virtual ReadResult read(uint8_t *bytes, size_t count, Micros deadline) = 0;
    // Waits until every queued byte has left the port.
    virtual bool drain() = 0;
    // Drops whatever has arrived and not yet been read.
    virtual bool flush_input() = 0;
    // Reads and drops whatever arrives until nothing has come for quiet, or
    // until at_most has passed; the bytes dropped go to dropped when given.
    // False when the device failed.
    virtual bool discard_until_quiet(Micros quiet, Micros at_most, std::vector<uint8_t> *dropped = nullptr);
    // Holds the line at space (a break) for about the given time.
    virtual bool send_break(Micros duration) = 0;
    // False for a port whose rate is fixed elsewhere (a network serial server
    // in raw mode): it takes neither another rate nor a break.
    virtual bool changes_rate() const { return true; }
    // Whether opening the port raised its DTR and RTS lines, which may power
    // the adapter: a network serial server in raw mode sets no lines.
    virtual bool raises_lines() const { return true; }

    // The real-time clock the deadlines are on, and a sleep on it.
    virtual Micros now() const = 0;
    virtual void sleep(Micros duration) = 0;

    // The system's reason text for the last failure ("" if none).
    virtual const std::string &error() const = 0;
};

// What a discard reads at once, and how long it pauses after a block that
// came whole: a peer that floods the line is read in large blocks and
// dropped at a bounded rate, so that it costs the call its time and little
// of a core.
constexpr size_t DISCARD_BLOCK = 4096;
constexpr Micros FLOOD_PAUSE_US = 2'000;

// The line is quiet once a whole window of quiet brought nothing.
inline bool Port::discard_until_quiet(Micros quiet, Micros at_most, std::vector<uint8_t> *dropped) {
    Micros give_up = now() + at_most;
    uint8_t block[DISCARD_BLOCK];
    for (;;) {
        Micros deadline = std::min(now() + quiet, give_up);
        ReadResult result = read(block, sizeof block, deadline);
        if (result.status == ReadStatus::Failed) return false;
        if (dropped != nullptr) dropped->insert(dropped->end(), block, block + result.count);
        if (result.count == 0 || now() >= give_up) return true;
        if (result.status == ReadStatus::Complete) sleep(FLOOD_PAUSE_US);
    }
}

// Why a device could not be opened.
enum class OpenFailure {
    None,
    Absent,    // no such device: not worth telling the user
    Denied,    // permission
    Busy,      // another program (or session) holds it
    NotTerminal,
    Other,
};

struct OpenResult {
    std::unique_ptr<Port> port;  // null when the device could not be opened
    OpenFailure failure = OpenFailure::None;
    std::string reason;  // the system's reason text
};

// Opens a device for exclusive use, at 9600 bit/s, raw 8N1, no flow control:
// a port on a network serial server (see port_network.h), else a local device.
OpenResult open_port(const std::string &path);
// A local device, by the system's implementation.
OpenResult open_local_port(const std::string &path);

}  // namespace serial
