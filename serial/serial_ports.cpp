#include "serial/serial_ports.h"

#include <cstdlib>

#include "core/driver_core.h"
#include "serial/chip_protocol.h"
#include "serial/serial_line.h"
#include "serial/trace.h"

namespace serial {

namespace {

std::string environment(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    return value == nullptr ? "" : value;
}

constexpr int FIRST_PORT = 1;
constexpr int LAST_PORT = 255;

}  // namespace

std::string device_path(int port) {
    std::string mapped = environment("ONEWIRE_COM" + std::to_string(port));
    if (!mapped.empty()) return mapped;
#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(port);
#else
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

int chosen_rate(std::FILE *diagnostics) {
    std::string text = environment("ONEWIRE_BAUD");
    if (text.empty()) return DEFAULT_RATE;
    char *end = nullptr;
    long rate = std::strtol(text.c_str(), &end, 10);
    if (*end == '\0' && chip::rate_code(static_cast<int>(rate)) >= 0) return static_cast<int>(rate);
    static bool told = false;
    if (!told && diagnostics != nullptr)
        std::fprintf(diagnostics, "serial driver: ONEWIRE_BAUD=%s is not 9600, 19200, 57600 or 115200; using %d\n",
                     text.c_str(), DEFAULT_RATE);
    told = true;
    return DEFAULT_RATE;
}

SerialPorts::SerialPorts(Opener opener, std::FILE *diagnostics)
    : opener_(std::move(opener)), diagnostics_(diagnostics) {}

void SerialPorts::tell(int port, const std::string &path, const OpenResult &result) {
    if (result.failure == OpenFailure::Absent || diagnostics_ == nullptr) return;
    if (!told_.insert({port, result.reason}).second) return;
    std::fprintf(diagnostics_, "serial driver: cannot open COM%d (%s): %s\n", port, path.c_str(), result.reason.c_str());
    std::fflush(diagnostics_);
}

std::unique_ptr<onewire::Line> SerialPorts::open(int port, int type) {
    if (type != onewire::PORT_TYPE_SERIAL || port < FIRST_PORT || port > LAST_PORT) return nullptr;
    std::string path = device_path(port);
    OpenResult result = opener_(path);
    if (!result.port) {
        tell(port, path, result);
        return nullptr;
    }
    std::unique_ptr<Port> byte_port = std::move(result.port);
    std::string trace = environment("ONEWIRE_TRACE");
    if (!trace.empty()) byte_port = std::make_unique<TracedPort>(std::move(byte_port), "COM" + std::to_string(port), trace);
    return std::make_unique<SerialLine>(std::move(byte_port), chosen_rate(diagnostics_));
}

}  // namespace serial
