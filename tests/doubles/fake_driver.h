// A scripted stand-in for the driver library, linked into unit tests in place
// of the real driver interface. Every call is logged as one line of text;
// results come from per-function scripts, or from defaults that behave like a
// quiet, healthy adapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fake {

// Forgets every call, script and setting.
void reset();

// The calls made since the last reset or take_calls(), e.g.
// "TMSearch(S0,1,1,240)" or "TMTouchByte(0x150,68)". Handles are written in
// hexadecimal; state areas as S<k>, numbered in order of first appearance.
std::vector<std::string> take_calls();
// Only the calls whose name is in the list.
std::vector<std::string> take_calls(const std::vector<std::string> &names);

// The next results of a function, in order; afterwards its default applies.
void script(const std::string &function, const std::vector<int> &results);
// The result a function gives when its script is empty.
void set_default(const std::string &function, int result);

// The answer to the next block exchange (TMBlockStream or TMBlockIO): bytes
// written over the start of the buffer and the count returned (by default
// the length asked for).
void script_block(const std::vector<uint8_t> &bytes, std::optional<int> result = std::nullopt);
// The ROM number TMRom reads back (byte 0 first).
void set_rom(const std::vector<uint8_t> &rom);
// The ROM numbers TMRom was given to make current, in order.
std::vector<std::vector<uint8_t>> roms_set();
// The state area pointers seen so far, in order of first appearance.
std::vector<const void *> states();

}  // namespace fake
