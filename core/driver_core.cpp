#include "core/driver_core.h"

#include <cstring>

namespace core {

using rom::rom_bit;
using rom::set_rom_bit;
using rom::ROM_SEARCH;
using rom::ROM_ALARM_SEARCH;
using rom::ROM_MATCH;
using rom::ROM_OVERDRIVE_MATCH;
namespace {

// What the driver keeps in a session's state area between calls. The area is
// the caller's; it is marked so that an area never used reads as a new search.
struct SearchState {
    uint32_t magic;
    Rom rom;
    int32_t last_discrepancy;         // 1-based position of the last 0 taken in conflict; 0: none
    int32_t last_family_discrepancy;  // the same within the family code
    int32_t last_device;              // the last search found the last device
    int32_t after_pass;               // rom is a pass's: the next device found must come after it
};
constexpr uint32_t SEARCH_MAGIC = 0x5EA4C400;

// A pass whose ROM number does not check out is repeated this often in all.
constexpr int SEARCH_PASS_ATTEMPTS = 3;
// Passes that find the device before again, each of which sets the way
// right from its own discrepancies (and may be spoilt in turn), at most.
constexpr int SEARCH_REPEATS_AT_MOST = 16;

SearchState load_state(const void *area) {
    SearchState state{};
    std::memcpy(&state, area, sizeof state);
    if (state.magic != SEARCH_MAGIC) {
        state = SearchState{};
        state.magic = SEARCH_MAGIC;
    }
    return state;
}

void store_state(void *area, const SearchState &state) { std::memcpy(area, &state, sizeof state); }

void restart_search(SearchState &state) {
    state.last_discrepancy = 0;
    state.last_family_discrepancy = 0;
    state.last_device = 0;
    state.after_pass = 0;
}

// The directions of the next pass: the previous ROM below the last
// discrepancy, the 1 branch at it, the 0 branch beyond it.
Rom next_choices(const SearchState &state) {
    Rom choices{};
    for (int position = 0; position + 1 < state.last_discrepancy; position++)
        set_rom_bit(choices, position, rom_bit(state.rom, position));
    if (state.last_discrepancy > 0) set_rom_bit(choices, state.last_discrepancy - 1, 1);
    return choices;
}

// Takes a complete pass as the search's new position.
void record_pass(SearchState &state, const SearchPass &pass) {
    int last_zero = 0;
    for (int position = 0; position < 64; position++) {
        if (!rom_bit(pass.conflicts, position) || rom_bit(pass.rom, position)) continue;
        last_zero = position + 1;
        if (last_zero <= 8) state.last_family_discrepancy = last_zero;
    }
    state.rom = pass.rom;
    state.last_discrepancy = last_zero;
    state.after_pass = 1;
    if (last_zero == 0) state.last_device = 1;
}

// The search's own order: the way it walks the ROM positions from the first
// one on, taking the 0 branch before the 1 branch where devices disagree.
bool comes_after(const Rom &rom, const Rom &previous) {
    for (int position = 0; position < 64; position++) {
        int bit = rom_bit(rom, position);
        if (bit != rom_bit(previous, position)) return bit == 1;
    }
    return false;
}

}  // namespace

DriverCore::DriverCore(std::unique_ptr<Ports> ports) : ports_(std::move(ports)) {}

Line *DriverCore::live(int32_t h) {
    auto it = sessions_.find(h);
    if (it == sessions_.end() || !it->second.ready) return nullptr;
    return it->second.line.get();
}

int32_t DriverCore::start_session(int16_t port_num, int16_t port_type, void * /*options*/) {
    if (port_type != PORT_TYPE_SERIAL) return 0;
    std::unique_ptr<Line> line = ports_->open(port_num);
    if (!line) return 0;
    int32_t handle = (next_serial_++ << 8) | HANDLE_TYPE_SERIAL;
    sessions_[handle].port_num = port_num;
    sessions_[handle].line = std::move(line);
    return handle;
}

int16_t DriverCore::setup(int32_t h) {
    auto it = sessions_.find(h);
    if (it == sessions_.end() || !it->second.line) return 0;
    Session &session = it->second;
    if (session.ready) return 1;
    if (!session.line->setup()) return 0;
    session.ready = true;
    session.level = Level::Normal;
    session.armed = PRIME_NOW;
    session.speed = Speed::Standard;
    return 1;
}

int16_t DriverCore::close(int32_t h) {
    auto it = sessions_.find(h);
    if (it == sessions_.end() || !it->second.line) return 0;
    ports_->release(it->second.port_num, std::move(it->second.line));
    it->second.ready = false;
    return 1;
}

int16_t DriverCore::end_session(int32_t h) {
    close(h);
    return sessions_.erase(h) > 0 ? 1 : 0;
}

int16_t DriverCore::read_default_port(int16_t *port_num, int16_t *port_type) const {
    *port_num = static_cast<int16_t>(ports_->default_port());
    *port_type = PORT_TYPE_SERIAL;
    return 1;
}

int16_t DriverCore::touch_reset(int32_t h) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    ResetResult result = line->reset();
    switch (result) {
        case ResetResult::Presence: return 1;
        case ResetResult::AlarmingPresence: return 2;
        case ResetResult::Shorted: return 3;
        case ResetResult::NoPresence: return 0;
        case ResetResult::Failed: break;
    }
    return INVALID_HANDLE;
}

bool DriverCore::pullup_armed(Session &session, int16_t prime) {
    if (session.armed != prime) return false;
    session.armed = PRIME_NOW;
    session.level = Level::StrongPullup;
    return true;
}

int16_t DriverCore::touch_bit(int32_t h, int16_t bit) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    int result = line->touch_bit(bit & 1, pullup_armed(sessions_[h], PRIME_AFTER_BIT));
    return static_cast<int16_t>(result);
}

int16_t DriverCore::touch_byte(int32_t h, int16_t byte) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    int result = line->touch_byte(static_cast<uint8_t>(byte), pullup_armed(sessions_[h], PRIME_AFTER_BYTE));
    return static_cast<int16_t>(result);
}

int16_t DriverCore::one_wire_com(int32_t h, int16_t op, int16_t speed) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    Session &session = sessions_[h];
    if (op == 0) {
        auto wanted = static_cast<Speed>(speed);
        bool known = wanted == Speed::Standard || wanted == Speed::Flexible || wanted == Speed::Overdrive;
        if (known && line->set_speed(wanted)) session.speed = wanted;
    }
    return static_cast<int16_t>(session.speed);
}

int16_t DriverCore::one_wire_level(int32_t h, int16_t op, int16_t level, int16_t prime) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    Session &session = sessions_[h];
    if (op != 0) return static_cast<int16_t>(session.level);
    auto wanted = static_cast<Level>(level);
    if (level < 0 || level > static_cast<int16_t>(Level::Program)) return static_cast<int16_t>(session.level);
    if (prime == PRIME_AFTER_BIT || prime == PRIME_AFTER_BYTE) {
        // Only a strong pull-up can wait for the end of the next bit or byte.
        if (wanted != Level::StrongPullup) return static_cast<int16_t>(session.level);
        session.armed = prime;
        return level;
    }
    session.armed = PRIME_NOW;
    if (line->set_level(wanted)) session.level = wanted;
    return static_cast<int16_t>(session.level);
}

int16_t DriverCore::program_pulse(int32_t h) {
    Line *line = live(h);
    if (line == nullptr) return 0;
    bool applied = line->program_pulse();
    return applied ? 1 : 0;
}

bool DriverCore::present(Line &line) {
    ResetResult result = line.reset();
    return result == ResetResult::Presence || result == ResetResult::AlarmingPresence;
}

bool DriverCore::send(Line &line, uint8_t byte) { return line.touch_byte(byte, false) == byte; }

int16_t DriverCore::search(int32_t h, void *area, int16_t first, int16_t do_reset, int16_t command) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    if (first) restart_search(state);
    bool found = false;
    Rom choices = next_choices(state);
    // A pass the line spoilt (a reply that failed, a ROM number that does not
    // check out or that does not come after the device found before) is
    // repeated; one that finds nobody ends the search.
    // A step that finds the device before it again only sets the way right:
    // it costs no attempt.
    int attempts = 0;
    int repeats = 0;
    while (attempts < SEARCH_PASS_ATTEMPTS && !state.last_device && !found) {
        // A repeated pass needs a reset of its own.
        bool reset_first = do_reset != 0 || attempts + repeats > 0;
        attempts++;
        SearchPass pass;
        StepResult step = line->search_step(reset_first, static_cast<uint8_t>(command), choices, pass);
        if (step == StepResult::NoPresence) break;
        if (step == StepResult::Failed) continue;
        if (!pass.complete) break;
        if (!rom_checks_out(pass.rom)) continue;
        if (state.after_pass && !comes_after(pass.rom, state.rom)) {
            // The same device again: the last pass took a discrepancy where
            // there was none. This pass's discrepancies are the device's own,
            // so the next try takes the way they give.
            if (pass.rom == state.rom && repeats < SEARCH_REPEATS_AT_MOST) {
                repeats++;
                attempts--;
                record_pass(state, pass);
                choices = next_choices(state);
            }
            continue;
        }
        record_pass(state, pass);
        found = true;
    }
    if (!found) restart_search(state);
    store_state(area, state);
    return found ? 1 : 0;
}

int16_t DriverCore::rom(int32_t h, void *area, int16_t *words) {
    if (live(h) == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    if (words[0] == 0) {
        for (int i = 0; i < 8; i++) words[i] = state.rom[i];
    } else {
        for (int i = 0; i < 8; i++) state.rom[i] = static_cast<uint8_t>(words[i] & 0xFF);
        store_state(area, state);
    }
    return 1;
}

int16_t DriverCore::family_search_setup(int32_t h, void *area, int16_t family) {
    if (live(h) == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    state.rom = Rom{};
    state.rom[0] = static_cast<uint8_t>(family);
    state.last_discrepancy = 64;
    state.last_family_discrepancy = 0;
    state.last_device = 0;
    state.after_pass = 0;
    store_state(area, state);
    return 1;
}

int16_t DriverCore::skip_family(int32_t h, void *area) {
    if (live(h) == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    state.last_discrepancy = state.last_family_discrepancy;
    state.last_family_discrepancy = 0;
    if (state.last_discrepancy == 0) state.last_device = 1;
    store_state(area, state);
    return 1;
}

bool DriverCore::search_for(Line &line, uint8_t command, const Rom &rom) {
    SearchPass pass;
    return line.search_step(true, command, rom, pass) == StepResult::Done && pass.complete && pass.rom == rom;
}

int16_t DriverCore::match(int32_t h, void *area, uint8_t command, bool overdrive) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    SearchState state = load_state(area);
    bool selected = false;
    if (overdrive) {
        // The command at standard speed, the ROM number at overdrive.
        selected = present(*line) && send(*line, command) && line->set_speed(Speed::Overdrive);
        if (selected) sessions_[h].speed = Speed::Overdrive;
        selected = selected && line->send_unaltered(state.rom.data(), static_cast<int>(state.rom.size()));
    } else {
        uint8_t bytes[1 + sizeof state.rom] = {command};
        std::memcpy(bytes + 1, state.rom.data(), state.rom.size());
        selected = line->select(bytes, static_cast<int>(sizeof bytes));
    }
    return selected ? 1 : 0;
}

int16_t DriverCore::access(int32_t h, void *area) { return match(h, area, ROM_MATCH, false); }

int16_t DriverCore::checked_access(int32_t h, void *area, uint8_t search_command) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    bool found = search_for(*line, search_command, load_state(area).rom);
    return found ? access(h, area) : 0;
}

int16_t DriverCore::strong_access(int32_t h, void *area) { return checked_access(h, area, ROM_SEARCH); }

int16_t DriverCore::strong_alarm_access(int32_t h, void *area) { return checked_access(h, area, ROM_ALARM_SEARCH); }

int16_t DriverCore::over_access(int32_t h, void *area) {
    // An overdrive match begins at standard speed.
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    if (sessions_[h].speed != Speed::Standard && line->set_speed(Speed::Standard))
        sessions_[h].speed = Speed::Standard;
    return match(h, area, ROM_OVERDRIVE_MATCH, true);
}

int16_t DriverCore::block_stream(int32_t h, uint8_t *buf, int16_t len) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    if (len <= 0) return 0;
    int count = line->touch_block(buf, len);
    return static_cast<int16_t>(count < 0 ? 0 : count);
}

int16_t DriverCore::block_io(int32_t h, uint8_t *buf, int16_t len) {
    Line *line = live(h);
    if (line == nullptr) return INVALID_HANDLE;
    if (!present(*line)) return 0;
    return block_stream(h, buf, len);
}

}  // namespace core
