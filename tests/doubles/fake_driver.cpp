/*
 * Logs each driver call as a line of text and answers it from what the test has queued, so tests
 * can check both what was sent and how the program reacts. The functions in namespace driver
 * forward to the Driver in place. Most methods there go through simple(), which records the call
 * and then asks result_of() for the answer; block exchanges look in a queue of their own first.
 * Session handles, the default port and ROM numbers are worked out in their own methods.
 */
#include "tests/doubles/fake_driver.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "wire/driver.h"

namespace fake {
namespace {

Driver *in_place = nullptr;

// A negative handle shows its 32-bit pattern: -1 becomes 0xffffffff.
std::string hex(int32_t h) {
    std::ostringstream out;
    out << "0x" << std::hex << h;
    return out.str();
}

// The arguments as the log writes them: separated by commas.
template <typename First, typename... Rest>
std::string listed(const First &first, const Rest &...rest) {
    std::ostringstream out;
    out << first;
    ((out << "," << rest), ...);
    return out.str();
}

}  // namespace

Driver::Driver() : previous_(in_place) { in_place = this; }

// Puts back the driver found at construction, so nested drivers must end in the reverse order of
// their making, as local variables do.
Driver::~Driver() { in_place = previous_; }

Driver &Driver::installed() {
    if (in_place == nullptr) {
        std::fprintf(stderr, "fake driver: a driver call with no fake::Driver in place\n");
        std::abort();
    }
    return *in_place;
}

std::vector<std::string> Driver::take_calls() {
    std::vector<std::string> calls;
    calls.swap(calls_);
    return calls;
}

std::vector<std::string> Driver::take_calls(const std::vector<std::string> &names) {
    std::vector<std::string> kept;
    // This empties the whole log, so calls not in the list are gone afterwards too. Matching
    // includes the opening parenthesis, so a name that is only the beginning of another does not
    // match it.
    for (const std::string &call : take_calls())
        for (const std::string &name : names)
            if (call.compare(0, name.size() + 1, name + "(") == 0) kept.push_back(call);
    return kept;
}

void Driver::script(const std::string &function, const std::vector<int> &results) {
    auto &queue = scripts_[function];
    // New results queue up behind those not yet used; they do not replace them.
    queue.insert(queue.end(), results.begin(), results.end());
}

void Driver::set_default(const std::string &function, int result) { defaults_[function] = result; }

void Driver::script_block(const std::vector<uint8_t> &bytes, std::optional<int> result) {
    blocks_.push_back({bytes, result});
}

// Areas are told apart by address alone, so a new area at an address seen before gets the old
// number.
std::string Driver::state_name(const void *area) {
    for (size_t i = 0; i < states_.size(); i++)
        if (states_[i] == area) return "S" + std::to_string(i);
    states_.push_back(area);
    return "S" + std::to_string(states_.size() - 1);
}

// Script first, then the default set by the test, then the caller's fallback. With {0, 2} scripted
// for TMTouchReset and no default set, three calls give 0, 2 and 1.
int Driver::result_of(const std::string &function, int fallback) {
    auto script = scripts_.find(function);
    if (script != scripts_.end() && !script->second.empty()) {
        int result = script->second.front();
        script->second.pop_front();
        return result;
    }
    auto found = defaults_.find(function);
    return found != defaults_.end() ? found->second : fallback;
}

int16_t Driver::simple(const char *function, int fallback, const std::string &arguments) {
    record(std::string(function) + "(" + arguments + ")");
    return static_cast<int16_t>(result_of(function, fallback));
}

int16_t Driver::block(const char *function, int32_t h, uint8_t *buf, int16_t len) {
    std::ostringstream line;
    line << function << "(" << hex(h) << ",";
    // Logged before any answer overwrites the buffer, so the line shows the bytes sent. They are
    // not padded: C1 and 00 on handle 0x150 give "(0x150,c1 0,2)".
    for (int i = 0; i < len; i++) line << (i ? " " : "") << std::hex << static_cast<int>(buf[i]);
    line << "," << std::dec << len << ")";
    record(line.str());
    // Both block functions share this queue. While it holds an answer, results scripted under the
    // function's name are left unused.
    if (blocks_.empty()) return static_cast<int16_t>(result_of(function, len));
    BlockAnswer answer = blocks_.front();
    blocks_.pop_front();
    // A longer answer is cut at len; after a shorter one the remaining bytes stay as sent, like an
    // echo.
    for (size_t i = 0; i < answer.bytes.size() && static_cast<int>(i) < len; i++) buf[i] = answer.bytes[i];
    return static_cast<int16_t>(answer.result.value_or(len));
}

int32_t Driver::TMExtendedStartSession(int16_t port_num, int16_t port_type, void *options) {
    record("TMExtendedStartSession(" + listed(port_num, port_type, options ? "options" : "null") + ")");
    int32_t handle = result_of("TMExtendedStartSession", next_handle_);
    // Handles run 0x150, 0x250 and so on. A scripted answer that differs, such as 0 for a failed
    // start, does not use one up.
    if (handle == next_handle_) next_handle_ += 0x100;
    return handle;
}
int16_t Driver::TMSetup(int32_t h) { return simple("TMSetup", 1, hex(h)); }
int16_t Driver::TMClose(int32_t h) { return simple("TMClose", 1, hex(h)); }
int16_t Driver::TMEndSession(int32_t h) { return simple("TMEndSession", 1, hex(h)); }
int16_t Driver::TMReadDefaultPort(int16_t *port_num, int16_t *port_type) {
    // Port and type are scripted under separate names, ending in .port and .type.
    record("TMReadDefaultPort()");
    *port_num = static_cast<int16_t>(result_of("TMReadDefaultPort.port", 1));
    *port_type = static_cast<int16_t>(result_of("TMReadDefaultPort.type", 5));
    return 1;
}
int16_t Driver::TMTouchReset(int32_t h) { return simple("TMTouchReset", 1, hex(h)); }
int16_t Driver::TMTouchBit(int32_t h, int16_t bit) { return simple("TMTouchBit", bit, listed(hex(h), bit)); }
int16_t Driver::TMTouchByte(int32_t h, int16_t byte) { return simple("TMTouchByte", byte, listed(hex(h), byte)); }
int16_t Driver::TMOneWireCom(int32_t h, int16_t op, int16_t speed) {
    return simple("TMOneWireCom", speed, listed(hex(h), op, speed));
}
int16_t Driver::TMOneWireLevel(int32_t h, int16_t op, int16_t level, int16_t prime) {
    return simple("TMOneWireLevel", 0, listed(hex(h), op, level, prime));
}
int16_t Driver::TMProgramPulse(int32_t h) { return simple("TMProgramPulse", 1, hex(h)); }
int16_t Driver::TMSearch(int32_t h, void *state, int16_t first, int16_t do_reset, int16_t command) {
    return simple("TMSearch", 0, listed(hex(h), state_name(state), first, do_reset, command));
}
int16_t Driver::TMRom(int32_t h, void *state, int16_t *rom) {
    record("TMRom(" + listed(hex(h), state_name(state), rom[0] == 0 ? "read" : "set") + ")");
    // A first element of 0 asks for a read, which needs eight bytes in rom_. Otherwise the number
    // is only noted in roms_set_, and later reads still give the one from set_rom().
    if (rom[0] == 0) {
        for (int i = 0; i < 8; i++) rom[i] = rom_[i];
    } else {
        std::vector<uint8_t> set;
        for (int i = 0; i < 8; i++) set.push_back(static_cast<uint8_t>(rom[i]));
        roms_set_.push_back(set);
    }
    return 1;
}
int16_t Driver::TMFamilySearchSetup(int32_t h, void *state, int16_t family) {
    return simple("TMFamilySearchSetup", 1, listed(hex(h), state_name(state), family));
}
int16_t Driver::TMSkipFamily(int32_t h, void *state) {
    return simple("TMSkipFamily", 1, listed(hex(h), state_name(state)));
}
int16_t Driver::TMAccess(int32_t h, void *state) { return simple("TMAccess", 1, listed(hex(h), state_name(state))); }
int16_t Driver::TMStrongAccess(int32_t h, void *state) {
    return simple("TMStrongAccess", 1, listed(hex(h), state_name(state)));
}
int16_t Driver::TMStrongAlarmAccess(int32_t h, void *state) {
    return simple("TMStrongAlarmAccess", 1, listed(hex(h), state_name(state)));
}
int16_t Driver::TMOverAccess(int32_t h, void *state) {
    return simple("TMOverAccess", 1, listed(hex(h), state_name(state)));
}
int16_t Driver::TMBlockIO(int32_t h, uint8_t *buf, int16_t len) { return block("TMBlockIO", h, buf, len); }
int16_t Driver::TMBlockStream(int32_t h, uint8_t *buf, int16_t len) { return block("TMBlockStream", h, buf, len); }

}  // namespace fake

int driver_load(void) { return 1; }

namespace driver {

// The args parameter brings its own parentheses. A call added to DRIVER_CALLS is declared and
// forwarded by the macros, but its Driver method has to be written by hand above.
#define FORWARD(result, name, method, params, args) \
    result name params { return fake::Driver::installed().name args; }
DRIVER_CALLS(FORWARD)
#undef FORWARD

}  // namespace driver
