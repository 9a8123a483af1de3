// What a network serial server sends, of every shape: the decoder keeps to
// its bounds (no answer longer than the option's longest value, no more reply
// bytes than the commands that asked for them), decodes a stream split
// anywhere as it decodes it whole, and gives back the data a server escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/port/telnet.h"

namespace {

using serial::telnet::Decoder;

Decoder::Output decoded(const uint8_t *bytes, size_t count, size_t split) {
    Decoder decoder;
    Decoder::Output out;
    decoder.feed(bytes, split, out);
    decoder.feed(bytes + split, count - split, out);
    return out;
}

bool same(const Decoder::Output &a, const Decoder::Output &b) {
    if (a.data != b.data || a.replies != b.replies || a.answers.size() != b.answers.size()) return false;
    for (size_t i = 0; i < a.answers.size(); i++)
        if (a.answers[i].code != b.answers[i].code || a.answers[i].length != b.answers[i].length ||
            a.answers[i].value != b.answers[i].value)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t *stream = data + 1;
    size_t count = size - 1;
    Decoder::Output whole = decoded(stream, count, 0);
    if (whole.data.size() > count || whole.replies.size() > count) abort();
    for (const auto &answer : whole.answers)
        if (answer.length > serial::telnet::VALUE_AT_MOST) abort();
    if (!same(whole, decoded(stream, count, count == 0 ? 0 : data[0] % (count + 1)))) abort();

    // The same bytes as data, escaped as a server sends them, come back unchanged.
    std::vector<uint8_t> escaped = {serial::telnet::IAC, serial::telnet::WILL, serial::telnet::OPTION_BINARY};
    serial::telnet::append_data(escaped, stream, count, true);
    Decoder::Output back = decoded(escaped.data(), escaped.size(), 0);
    if (back.data != std::vector<uint8_t>(stream, stream + count) || !back.answers.empty()) abort();
    return 0;
}
