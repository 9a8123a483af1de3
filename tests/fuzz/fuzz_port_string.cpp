// Port strings of every shape: the parse reads nothing outside the string,
// writes nothing outside its fields, and hands the driver exactly the port
// and type the cutting rules give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/doubles/fake_driver.h"
#include "wire/error.h"
#include "wire/session.h"

namespace {

int16_t as16(const std::string &text) {
    auto value = static_cast<uint64_t>(strtoll(text.c_str(), nullptr, 10));
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

// The cutting rules, restated over a std::string: the port text runs from
// position 1 to before the first "," in positions 2 to 12 (at least one
// character); the type text from the position after that "," to before the
// first "}" after its first character, within position 12.
void expected_port(const std::string &s, int16_t &port, int16_t &type) {
    const size_t limit = std::min<size_t>(s.size(), 12);
    auto cut = [&](size_t from, char stop, size_t &after) {
        if (from > s.size()) {
            after = from;
            return std::string();
        }
        size_t end = from + 1;
        while (end <= limit && s[end] != stop) end++;
        after = end;
        return s.substr(from, end - from);  // a terminator at the end reads as the end
    };
    size_t after = 0;
    std::string port_text = cut(1, ',', after);
    std::string type_text = cut(after + 1, '}', after);
    port = as16(port_text);
    type = as16(type_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    // Exactly the string and its terminator: a read past them is caught.
    std::unique_ptr<char[]> port_text(new char[text.size() + 1]);
    memcpy(port_text.get(), text.c_str(), text.size() + 1);

    fake::Driver driver;
    int portnum = session_open_string(port_text.get());
    if (portnum != 0) abort();
    int16_t port = 0, type = 0;
    expected_port(text, port, type);
    std::string expected =
        "TMExtendedStartSession(" + std::to_string(port) + "," + std::to_string(type) + ",null)";
    if (driver.take_calls().at(0) != expected) abort();

    // The remembered port and type are what a null text then opens with.
    session_close(0);
    driver.take_calls();
    session_open_string(nullptr);
    if (driver.take_calls().at(0) != expected) abort();
    session_close(0);
    while (error_pop() != 0) {
    }
    return 0;
}
