// A scripted stand-in for the driver library, linked into unit tests in place
// of the real driver interface. Every call is logged as one line of text;
// results come from per-function scripts, or from defaults that behave like a
// quiet, healthy adapter.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire/driver_calls.h"

namespace fake {

// The test owns the driver: while one exists the program's driver calls go to
// it, and all it knows goes with it. A test may make another for a while (a
// fresh one for each case of a table, say); the one before it answers again
// once that one is gone. A driver call with none in place aborts the test.
class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    // The calls made since it was made or since the last take_calls(), e.g.
    // "TMSearch(0x150,S0,1,1,240)" or "TMTouchByte(0x150,68)". Handles are
    // written in hexadecimal; state areas as S<k>, numbered in order of first
    // appearance.
    std::vector<std::string> take_calls();
    // Only the calls whose name is in the list.
    std::vector<std::string> take_calls(const std::vector<std::string> &names);

    // The next results of a function, in order; afterwards its default applies.
    void script(const std::string &function, const std::vector<int> &results);
    // The result a function gives when its script is empty.
    void set_default(const std::string &function, int result);

    // The answer to the next block exchange (TMBlockStream or TMBlockIO):
    // bytes written over the start of the buffer and the count returned (by
    // default the length asked for).
    void script_block(const std::vector<uint8_t> &bytes, std::optional<int> result = std::nullopt);
    // The ROM number TMRom reads back (byte 0 first).
    void set_rom(const std::vector<uint8_t> &rom) { rom_ = rom; }
    // The ROM numbers TMRom was given to make current, in order.
    const std::vector<std::vector<uint8_t>> &roms_set() const { return roms_set_; }
    // The state area pointers seen so far, in order of first appearance.
    const std::vector<const void *> &states() const { return states_; }

    // The driver in place, which the program's driver calls forward to.
    static Driver &installed();

    // The driver calls: each logs itself and answers its script or default.
#define DECLARE_CALL(result, name, method, params, args) result name params;
    DRIVER_CALLS(DECLARE_CALL)
#undef DECLARE_CALL

private:
    struct BlockAnswer {
        std::vector<uint8_t> bytes;
        std::optional<int> result;
    };

    void record(const std::string &line) { calls_.push_back(line); }
    std::string state_name(const void *area);
    int result_of(const std::string &function, int fallback);
    int16_t simple(const char *function, int fallback, const std::string &arguments);
    int16_t block(const char *function, int32_t h, uint8_t *buf, int16_t len);

    Driver *previous_;
    std::vector<std::string> calls_;
    std::map<std::string, std::deque<int>> scripts_;
    std::map<std::string, int> defaults_;
    std::deque<BlockAnswer> blocks_;
    std::vector<uint8_t> rom_ = std::vector<uint8_t>(8, 0);
    std::vector<std::vector<uint8_t>> roms_set_;
    std::vector<const void *> states_;
    int32_t next_handle_ = 0x150;
};

}  // namespace fake
