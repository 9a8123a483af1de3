// A byte port: one serial device held for one session. The serial line only
// talks to the adapter through this interface. Each kind of port is a file
// of its own (a local device on POSIX or Windows, a port on a network serial
// server), kinds.cpp opens a path by its kind, and tests put a scripted port
// in its place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outcome/outcome.h"
#include "serial/port/real_time.h"

namespace serial {

// How a read ended.
enum class ReadStatus {
    Complete,  // every byte asked for arrived
    Timeout,   // the deadline passed first (the bytes that did arrive are kept)
    Failed,    // the device went away or failed (hang-up, I/O error)
};

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    size_t count = 0;     // bytes read
    outcome::Done whole;  // every byte came, or why not: the deadline's or the device's reason
};

class Port {
public:
    virtual ~Port() = default;

    // Each call that can fail gives the system's reason when it does.

    // Sets the rate both ways, in bits per second, with 8N1 framing; fails
    // when the system refuses it.
    virtual outcome::Done set_rate(int bits_per_second) = 0;
    // Queues all bytes for sending; fails when the device failed.
    virtual outcome::Done write(const uint8_t *bytes, size_t count) = 0;
    // Reads count bytes, waiting until deadline (on now()'s clock) at most.
    virtual ReadResult read(uint8_t *bytes, size_t count, Micros deadline) = 0;
    // Waits until every queued byte has left the port.
    virtual outcome::Done drain() = 0;
    // Drops whatever has arrived and not yet been read.
    virtual outcome::Done flush_input() = 0;
    // Reads and drops whatever arrives until nothing has come for quiet, or
    // until at_most has passed; the bytes dropped go to dropped when given.
    // Fails when the device failed.
    virtual outcome::Done discard_until_quiet(Micros quiet, Micros at_most, std::vector<uint8_t> *dropped = nullptr);
    // Holds the line at space (a break) for about the given time.
    virtual outcome::Done send_break(Micros duration) = 0;
    // False for a port whose rate is fixed elsewhere (a network serial server
    // in raw mode): it takes neither another rate nor a break.
    virtual bool changes_rate() const { return true; }
    // Whether opening the port raised its DTR and RTS lines, which may power
    // the adapter: a network serial server in raw mode sets no lines.
    virtual bool raises_lines() const { return true; }

    // The real-time clock the deadlines are on, and a sleep on it.
    virtual Micros now() const = 0;
    virtual void sleep(Micros duration) = 0;
};

// What a discard reads at once, and how long it pauses after a block that
// came whole: a peer that floods the line is read in large blocks and
// dropped at a bounded rate, so that it costs the call its time and little
// of a core.
constexpr size_t DISCARD_BLOCK = 4096;
constexpr Micros FLOOD_PAUSE_US = 2'000;

// The line is quiet once a whole window of quiet brought nothing.
inline outcome::Done Port::discard_until_quiet(Micros quiet, Micros at_most, std::vector<uint8_t> *dropped) {
    Micros give_up = now() + at_most;
    uint8_t block[DISCARD_BLOCK];
    for (;;) {
        Micros deadline = std::min(now() + quiet, give_up);
        ReadResult result = read(block, sizeof block, deadline);
        if (result.status == ReadStatus::Failed) return result.whole;
        if (dropped != nullptr) dropped->insert(dropped->end(), block, block + result.count);
        if (result.count == 0 || now() >= give_up) return {};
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

// A device opened, or the system's reason it could not be, and its kind.
struct OpenResult {
    outcome::Result<std::unique_ptr<Port>> port;
    OpenFailure failure = OpenFailure::None;  // when the port failed

    // cppcheck-suppress noExplicitConstructor
    OpenResult(std::unique_ptr<Port> opened) : port(std::move(opened)) {}  // NOLINT(google-explicit-constructor)
    OpenResult(OpenFailure kind, std::string reason) : port(outcome::failure(std::move(reason))), failure(kind) {}
};

using PortOpener = OpenResult (*)(const std::string &path);

// Opens a device for exclusive use, at 9600 bit/s, raw 8N1, no flow control,
// by the kind of port its path names.
OpenResult open_port(const std::string &path);
// The opener of the kind of port a path names by its prefix; a path of no
// kind is a local device.
PortOpener opener_for(const std::string &path);
// A local device, by the system's implementation.
OpenResult open_local_port(const std::string &path);
// The system's name of COM port n (1 to 255) when no mapping names one.
std::string system_device_path(int port);
// A mapping of a COM port to a device as a user of this system writes it,
// and where such a user reads about the mappings.
const char *mapping_example();
const char *mapping_manual();

}  // namespace serial
