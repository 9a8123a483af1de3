#include "tests/doubles/fake_driver.h"

#include <cstring>
#include <deque>
#include <map>
#include <sstream>

#include "wire/driver.h"

namespace fake {
namespace {

struct BlockAnswer {
    std::vector<uint8_t> bytes;
    std::optional<int> result;
};

struct State {
    std::vector<std::string> calls;
    std::map<std::string, std::deque<int>> scripts;
    std::map<std::string, int> defaults;
    std::deque<BlockAnswer> blocks;
    std::vector<uint8_t> rom = std::vector<uint8_t>(8, 0);
    std::vector<std::vector<uint8_t>> roms_set;
    std::vector<const void *> states;
    int32_t next_handle = 0x150;
};

State &state() {
    static State s;
    return s;
}

std::string state_name(const void *area) {
    auto &seen = state().states;
    for (size_t i = 0; i < seen.size(); i++)
        if (seen[i] == area) return "S" + std::to_string(i);
    seen.push_back(area);
    return "S" + std::to_string(seen.size() - 1);
}

std::string hex(int32_t h) {
    std::ostringstream out;
    out << "0x" << std::hex << h;
    return out.str();
}

void record(const std::string &line) { state().calls.push_back(line); }

int result_of(const std::string &function, int fallback) {
    State &s = state();
    auto script = s.scripts.find(function);
    if (script != s.scripts.end() && !script->second.empty()) {
        int result = script->second.front();
        script->second.pop_front();
        return result;
    }
    auto found = s.defaults.find(function);
    return found != s.defaults.end() ? found->second : fallback;
}

int16_t block(const char *name, int32_t h, uint8_t *buf, int16_t len) {
    std::ostringstream line;
    line << name << "(" << hex(h) << ",";
    for (int i = 0; i < len; i++) line << (i ? " " : "") << std::hex << static_cast<int>(buf[i]);
    line << "," << std::dec << len << ")";
    record(line.str());
    State &s = state();
    if (s.blocks.empty()) return static_cast<int16_t>(result_of(name, len));
    BlockAnswer answer = s.blocks.front();
    s.blocks.pop_front();
    for (size_t i = 0; i < answer.bytes.size() && static_cast<int>(i) < len; i++) buf[i] = answer.bytes[i];
    return static_cast<int16_t>(answer.result.value_or(len));
}

}  // namespace

void reset() { state() = State{}; }

std::vector<std::string> take_calls() {
    std::vector<std::string> calls;
    calls.swap(state().calls);
    return calls;
}

std::vector<std::string> take_calls(const std::vector<std::string> &names) {
    std::vector<std::string> kept;
    for (const std::string &call : take_calls())
        for (const std::string &name : names)
            if (call.compare(0, name.size() + 1, name + "(") == 0) kept.push_back(call);
    return kept;
}

void script(const std::string &function, const std::vector<int> &results) {
    auto &queue = state().scripts[function];
    queue.insert(queue.end(), results.begin(), results.end());
}

void set_default(const std::string &function, int result) { state().defaults[function] = result; }

void script_block(const std::vector<uint8_t> &bytes, std::optional<int> result) {
    state().blocks.push_back({bytes, result});
}

void set_rom(const std::vector<uint8_t> &rom) { state().rom = rom; }

std::vector<std::vector<uint8_t>> roms_set() { return state().roms_set; }

std::vector<const void *> states() { return state().states; }

}  // namespace fake

int driver_load(void) { return 1; }

namespace driver {

using fake::hex;
using fake::record;
using fake::result_of;
using fake::state_name;

// Each call logs itself and answers its script, or its default.
#define SIMPLE_CALL(name, fallback, ...)                         \
    {                                                            \
        std::ostringstream line;                                 \
        line << #name "(" << __VA_ARGS__ << ")";                 \
        record(line.str());                                      \
        return static_cast<int16_t>(result_of(#name, fallback)); \
    }

int32_t TMExtendedStartSession(int16_t port_num, int16_t port_type, void *options) {
    std::ostringstream line;
    line << "TMExtendedStartSession(" << port_num << "," << port_type << "," << (options ? "options" : "null") << ")";
    record(line.str());
    int32_t handle = result_of("TMExtendedStartSession", fake::state().next_handle);
    if (handle == fake::state().next_handle) fake::state().next_handle += 0x100;
    return handle;
}
int16_t TMSetup(int32_t h) SIMPLE_CALL(TMSetup, 1, hex(h)) int16_t TMClose(int32_t h)
    SIMPLE_CALL(TMClose, 1, hex(h)) int16_t TMEndSession(int32_t h) SIMPLE_CALL(TMEndSession, 1, hex(h)) int16_t
    TMReadDefaultPort(int16_t *port_num, int16_t *port_type) {
    record("TMReadDefaultPort()");
    *port_num = static_cast<int16_t>(result_of("TMReadDefaultPort.port", 1));
    *port_type = static_cast<int16_t>(result_of("TMReadDefaultPort.type", 5));
    return 1;
}
int16_t TMTouchReset(int32_t h) SIMPLE_CALL(TMTouchReset, 1, hex(h)) int16_t TMTouchBit(int32_t h, int16_t bit)
    SIMPLE_CALL(TMTouchBit, bit, hex(h) << "," << bit) int16_t TMTouchByte(int32_t h, int16_t byte)
        SIMPLE_CALL(TMTouchByte, byte, hex(h) << "," << byte) int16_t TMOneWireCom(int32_t h, int16_t op, int16_t speed)
            SIMPLE_CALL(TMOneWireCom, speed, hex(h) << "," << op << "," << speed) int16_t
    TMOneWireLevel(int32_t h, int16_t op, int16_t level, int16_t prime)
        SIMPLE_CALL(TMOneWireLevel, 0, hex(h) << "," << op << "," << level << "," << prime) int16_t
    TMProgramPulse(int32_t h) SIMPLE_CALL(TMProgramPulse, 1, hex(h)) int16_t
    TMSearch(int32_t h, void *state, int16_t first, int16_t do_reset, int16_t command)
        SIMPLE_CALL(TMSearch, 0,
                    hex(h) << "," << state_name(state) << "," << first << "," << do_reset << "," << command) int16_t
    TMRom(int32_t h, void *state, int16_t *rom) {
    std::ostringstream line;
    line << "TMRom(" << hex(h) << "," << state_name(state) << "," << (rom[0] == 0 ? "read" : "set") << ")";
    record(line.str());
    if (rom[0] == 0) {
        for (int i = 0; i < 8; i++) rom[i] = fake::state().rom[i];
    } else {
        std::vector<uint8_t> set;
        for (int i = 0; i < 8; i++) set.push_back(static_cast<uint8_t>(rom[i]));
        fake::state().roms_set.push_back(set);
    }
    return 1;
}
int16_t TMFamilySearchSetup(int32_t h, void *state, int16_t family)
    SIMPLE_CALL(TMFamilySearchSetup, 1, hex(h) << "," << state_name(state) << "," << family) int16_t
    TMSkipFamily(int32_t h, void *state) SIMPLE_CALL(TMSkipFamily, 1, hex(h) << "," << state_name(state)) int16_t
    TMAccess(int32_t h, void *state) SIMPLE_CALL(TMAccess, 1, hex(h) << "," << state_name(state)) int16_t
    TMStrongAccess(int32_t h, void *state) SIMPLE_CALL(TMStrongAccess, 1, hex(h) << "," << state_name(state)) int16_t
    TMStrongAlarmAccess(int32_t h, void *state)
        SIMPLE_CALL(TMStrongAlarmAccess, 1, hex(h) << "," << state_name(state)) int16_t
    TMOverAccess(int32_t h, void *state) SIMPLE_CALL(TMOverAccess, 1, hex(h) << "," << state_name(state)) int16_t
    TMBlockIO(int32_t h, uint8_t *buf, int16_t len) {
    return fake::block("TMBlockIO", h, buf, len);
}
int16_t TMBlockStream(int32_t h, uint8_t *buf, int16_t len) { return fake::block("TMBlockStream", h, buf, len); }

}  // namespace driver
