// The driver library's calls, answered by one process-wide simulated network.
// The network is described by the file named in WIRESIM_CONFIG, or is the
// built-in default network when that variable is not set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/config.h"
#include "sim/network.h"

#ifdef _WIN32
// C linkage keeps each exported name unmangled, so a program can look the calls up by their plain
// names.
#define SIM_EXPORT extern "C" __declspec(dllexport)
// On 32-bit x86 the called function removes its own arguments from the stack under this
// convention, so a caller built for another convention would corrupt its stack. 64-bit Windows
// ignores the keyword.
#define SIM_CALL __stdcall
#else
// Keeps the calls exported even when the library is built with hidden visibility as the default.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#define SIM_CALL
#endif

namespace {

// Builds the network on the first call from any exported function and returns the same one
// afterwards, so sessions and bus state carry over from call to call. The initialisation of a
// local static runs once even if several threads arrive together. The environment is read only
// then, and a later change of the variable has no effect.
wiresim::Network &network() {
    static std::unique_ptr<wiresim::Network> instance = [] {
        wiresim::NetworkConfig config;
        std::string error;
        const char *path = std::getenv("WIRESIM_CONFIG");
        // An empty variable counts as not set, so it selects the built-in network instead of
        // trying to open a file with no name.
        bool loaded = path != nullptr && *path != '\0'
                          ? wiresim::load_network(path, config, error)
                          : wiresim::parse_network(wiresim::DEFAULT_NETWORK, "default network", config, error);
        // A network that cannot be read has no adapters at all.
        if (!loaded) std::fprintf(stderr, "wiresim: %s; no adapter will answer\n", error.c_str());
        // The network is made after a failed load too, so the reference returned below has an
        // object behind it in either case.
        return std::make_unique<wiresim::Network>(config);
    }();
    return *instance;
}

}  // namespace

// The options argument is accepted to keep the signature but is ignored: only the port number and
// type reach the network.
SIM_EXPORT int32_t SIM_CALL TMExtendedStartSession(int16_t port_num, int16_t port_type, void * /*options*/) {
    return network().start_session(port_num, port_type);
}
SIM_EXPORT int16_t SIM_CALL TMSetup(int32_t h) { return network().setup(h); }
SIM_EXPORT int16_t SIM_CALL TMClose(int32_t h) { return network().close(h); }
SIM_EXPORT int16_t SIM_CALL TMEndSession(int32_t h) { return network().end_session(h); }
SIM_EXPORT int16_t SIM_CALL TMReadDefaultPort(int16_t *port_num, int16_t *port_type) {
    return network().read_default_port(port_num, port_type);
}
SIM_EXPORT int16_t SIM_CALL TMTouchReset(int32_t h) { return network().touch_reset(h); }
SIM_EXPORT int16_t SIM_CALL TMTouchBit(int32_t h, int16_t bit) { return network().touch_bit(h, bit); }
SIM_EXPORT int16_t SIM_CALL TMTouchByte(int32_t h, int16_t byte) { return network().touch_byte(h, byte); }
SIM_EXPORT int16_t SIM_CALL TMOneWireCom(int32_t h, int16_t op, int16_t speed) {
    return network().one_wire_com(h, op, speed);
}
SIM_EXPORT int16_t SIM_CALL TMOneWireLevel(int32_t h, int16_t op, int16_t level, int16_t prime) {
    return network().one_wire_level(h, op, level, prime);
}
SIM_EXPORT int16_t SIM_CALL TMProgramPulse(int32_t h) { return network().program_pulse(h); }
// The state pointer is handed on untyped. This layer neither reads nor keeps it, so the buffer
// stays the caller's.
SIM_EXPORT int16_t SIM_CALL TMSearch(int32_t h, void *state, int16_t first, int16_t do_reset, int16_t command) {
    return network().search(h, state, first, do_reset, command);
}
SIM_EXPORT int16_t SIM_CALL TMRom(int32_t h, void *state, int16_t *rom) { return network().rom(h, state, rom); }
SIM_EXPORT int16_t SIM_CALL TMFamilySearchSetup(int32_t h, void *state, int16_t family) {
    return network().family_search_setup(h, state, family);
}
SIM_EXPORT int16_t SIM_CALL TMSkipFamily(int32_t h, void *state) { return network().skip_family(h, state); }
SIM_EXPORT int16_t SIM_CALL TMAccess(int32_t h, void *state) { return network().access(h, state, false, false); }
// Passes the same flags as TMAccess, so the two calls behave alike here; the alarm and overdrive
// forms below each set one flag.
SIM_EXPORT int16_t SIM_CALL TMStrongAccess(int32_t h, void *state) { return network().access(h, state, false, false); }
SIM_EXPORT int16_t SIM_CALL TMStrongAlarmAccess(int32_t h, void *state) {
    return network().access(h, state, false, true);
}
SIM_EXPORT int16_t SIM_CALL TMOverAccess(int32_t h, void *state) { return network().access(h, state, true, false); }
SIM_EXPORT int16_t SIM_CALL TMBlockIO(int32_t h, uint8_t *buf, int16_t len) { return network().block_io(h, buf, len); }
SIM_EXPORT int16_t SIM_CALL TMBlockStream(int32_t h, uint8_t *buf, int16_t len) {
    return network().block_stream(h, buf, len);
}
