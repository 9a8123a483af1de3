#include "serial/serial_ports.h"

#include <cstdlib>

#include "serial/chip_protocol.h"
#include "serial/port/trace.h"

namespace serial {

namespace {

std::string environment(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    return value == nullptr ? "" : value;
}

std::string mapping_variable(int port) { return "ONEWIRE_COM" + std::to_string(port); }

constexpr int FIRST_PORT = 1;
constexpr int LAST_PORT = 255;
// The programs that use the driver look for an adapter on COM1 to this port.
constexpr int LAST_SCANNED_PORT = 20;

bool any_port_mapped() {
    for (int port = FIRST_PORT; port <= LAST_PORT; port++)
        if (!environment(mapping_variable(port)).empty()) return true;
    return false;
}

// Where the ports of a scan that found nothing were looked for, and where
// they can be pointed.
std::string mapping_hint() {
    return "serial driver: no adapter answered on COM1 to COM" + std::to_string(LAST_SCANNED_PORT) + "; COMn is " +
           system_device_path(1) + " for COM1, " + system_device_path(2) +
           " for COM2 and so on, unless ONEWIRE_COMn names its device (" + mapping_example() +
           ") or a network serial server (rfc2217://HOST:PORT, socket://HOST:PORT); more in " + mapping_manual();
}

}  // namespace

std::string device_path(int port) {
    std::string mapped = environment(mapping_variable(port));
    if (mapped == NO_DEVICE) return "";
    if (!mapped.empty()) return mapped;
    return system_device_path(port);
}

// Exactly one of the chip's rates as written in decimal, nothing around it.
int chosen_rate(std::FILE *diagnostics, bool &told) {
    std::string text = environment("ONEWIRE_BAUD");
    if (text.empty()) return 0;
    for (const chip::RateCode &rate : chip::RATES)
        if (text == std::to_string(rate.bits_per_second)) return rate.bits_per_second;
    if (!told && diagnostics != nullptr)
        std::fprintf(diagnostics,
                     "serial driver: ONEWIRE_BAUD=%s is not 9600, 19200, 57600 or 115200; the rate is chosen for "
                     "the link\n",
                     text.c_str());
    told = true;
    return 0;
}

SerialPorts::SerialPorts(Opener opener, std::FILE *diagnostics)
    : opener_(std::move(opener)), diagnostics_(diagnostics) {}

void SerialPorts::tell_once(int port, const std::string &reason, const std::string &text) {
    if (diagnostics_ == nullptr || !told_.insert({port, reason}).second) return;
    std::fprintf(diagnostics_, "%s\n", text.c_str());
    std::fflush(diagnostics_);
}

// A system port that does not exist is not worth a line, nor a device that
// went away after it was open (an unplugged adapter); a device the user
// named that was never there is a mistyped path.
void SerialPorts::tell(int port, const std::string &path, const OpenResult &result) {
    bool named = !environment(mapping_variable(port)).empty();
    if (result.failure == OpenFailure::Absent && (!named || opened_.count(port) > 0)) return;
    const std::string &reason = result.port.reason();
    tell_once(port, reason, "serial driver: cannot open COM" + std::to_string(port) + " (" + path + "): " + reason);
}

std::unique_ptr<Port> SerialPorts::open_device(int port, const std::string &path) {
    OpenResult result = opener_(path);
    if (result.port && !(*result.port)->changes_rate()) {
        // A server whose port another client holds says so only once bytes are sent.
        if (outcome::Done woken = wake_at_fixed_rate(**result.port); !woken)
            result = OpenResult(OpenFailure::Busy, woken.reason());
    }
    if (!result.port) {
        tell(port, path, result);
        return nullptr;
    }
    opened_.insert(port);
    std::unique_ptr<Port> opened = std::move(*result.port);
    std::shared_ptr<TraceFile> trace = trace_file();
    if (!trace) return opened;
    return std::make_unique<TracedPort>(std::move(opened), "COM" + std::to_string(port), trace);
}

// The file ONEWIRE_TRACE names, opened once and shared by every port; one
// line on diagnostics when it cannot be opened.
std::shared_ptr<TraceFile> SerialPorts::trace_file() {
    std::string path = environment("ONEWIRE_TRACE");
    if (path.empty()) return nullptr;
    if (trace_ && trace_path_ == path) return trace_;
    outcome::Result<std::shared_ptr<TraceFile>> opened = TraceFile::open(path);
    trace_ = opened ? *opened : nullptr;
    trace_path_ = path;
    if (!opened)
        tell_once(0, "trace " + path, "serial driver: cannot open the trace file " + path + ": " + opened.reason());
    return trace_;
}

// The last port of a scan that found no adapter anywhere: a user who has
// mapped no port is likeliest to have an adapter on a device the system
// does not call a COM port (a USB one).
void SerialPorts::no_adapter_on(int port) {
    if (port != LAST_SCANNED_PORT || adapter_found_ || any_port_mapped()) return;
    tell_once(0, "no adapter", mapping_hint());
}

std::unique_ptr<core::Line> SerialPorts::open(int port) {
    if (port < FIRST_PORT || port > LAST_PORT) return nullptr;
    auto idle = idle_.find(port);
    if (idle != idle_.end()) {
        std::unique_ptr<core::Line> line = std::move(idle->second);
        idle_.erase(idle);
        return line;
    }
    std::string path = device_path(port);
    std::unique_ptr<Port> byte_port = path.empty() ? nullptr : open_device(port, path);
    if (!byte_port) {
        no_adapter_on(port);
        return nullptr;
    }
    auto reopen = [this, port, path] { return open_device(port, path); };
    auto shorted = [this, port] {
        tell_once(port, "shorted", "serial driver: COM" + std::to_string(port) + ": the 1-Wire line is shorted");
    };
    auto no_chip = [this, port, path] {
        tell_once(port, "no chip at 9600",
                  "serial driver: COM" + std::to_string(port) + " (" + path +
                      "): no adapter answers at 9600 bit/s; the server's own port rate may differ and must be set "
                      "on the server");
    };
    std::shared_ptr<Listing> &listing = listings_[port];
    if (!listing) listing = std::make_shared<Listing>();
    return std::make_unique<SerialLine>(std::move(byte_port), chosen_rate(diagnostics_, told_rate_), reopen, SerialLine::Clock(),
                                        shorted, no_chip, listing);
}

// Every line this object hands out is a serial line; one whose chip is out
// of step is released at once, so that its device is free and left as it
// was found.
void SerialPorts::release(int port, std::unique_ptr<core::Line> line) {
    if (!line) return;
    const auto &serial_line = static_cast<const SerialLine &>(*line);
    if (serial_line.chip_found()) adapter_found_ = true;
    else no_adapter_on(port);
    if (serial_line.in_step()) idle_[port] = std::move(line);
}

}  // namespace serial
