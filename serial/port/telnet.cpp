/*
 * Builds the telnet bytes the client sends and decodes those the server sends. The decoder passes
 * each byte through a state machine whose position, partial subnegotiation and option states last
 * between calls, so a sequence may be split anywhere across reads. It sorts the stream into port
 * data, negotiation replies and COM port answers, appending to the caller's Output without
 * clearing it.
 */
#include "serial/port/telnet.h"

namespace serial::telnet {

namespace {

constexpr uint8_t CARRIAGE_RETURN = 0x0D;
constexpr uint8_t NUL = 0x00;
// The order must match the decoder's BINARY, SUPPRESS_GO_AHEAD and COM_PORT, because
// option_index's result indexes ours_ and theirs_.
constexpr std::array<uint8_t, 3> OPTION_CODES = {OPTION_BINARY, OPTION_SUPPRESS_GO_AHEAD, OPTION_COM_PORT};

void append_escaped(std::vector<uint8_t> &out, uint8_t byte) {
    out.push_back(byte);
    if (byte == IAC) out.push_back(IAC);
}

// The index of an option the client uses; -1 for any other.
int option_index(uint8_t option) {
    for (size_t i = 0; i < OPTION_CODES.size(); i++)
        if (OPTION_CODES[i] == option) return static_cast<int>(i);
    return -1;
}

}  // namespace

// These five offers must match the entries of ours_ and theirs_ that start as Offered; otherwise
// the server's agreement would be taken for a new request and answered again.
std::vector<uint8_t> offers() {
    return {IAC, WILL, OPTION_BINARY,  IAC, DO, OPTION_BINARY,  IAC, WILL, OPTION_SUPPRESS_GO_AHEAD,
            IAC, DO,   OPTION_SUPPRESS_GO_AHEAD, IAC, WILL, OPTION_COM_PORT};
}

// Setting 115200 bit/s (00 01 C2 00) gives FF FA 2C 01 00 01 C2 00 FF F0.
std::vector<uint8_t> command(Code code, const std::vector<uint8_t> &value) {
    std::vector<uint8_t> out = {IAC, SB, OPTION_COM_PORT, static_cast<uint8_t>(code)};
    for (uint8_t byte : value) append_escaped(out, byte);
    out.push_back(IAC);
    out.push_back(SE);
    return out;
}

std::vector<uint8_t> rate_value(uint32_t bits_per_second) {
    return {static_cast<uint8_t>(bits_per_second >> 24), static_cast<uint8_t>(bits_per_second >> 16),
            static_cast<uint8_t>(bits_per_second >> 8), static_cast<uint8_t>(bits_per_second)};
}

uint32_t rate_of(const std::array<uint8_t, VALUE_AT_MOST> &value, size_t length) {
    uint32_t rate = 0;
    for (size_t i = 0; i < length && i < VALUE_AT_MOST; i++) rate = rate << 8 | value[i];
    return rate;
}

// Without binary, 0D FF becomes 0D 00 FF FF.
void append_data(std::vector<uint8_t> &out, const uint8_t *bytes, size_t count, bool binary) {
    for (size_t i = 0; i < count; i++) {
        append_escaped(out, bytes[i]);
        if (!binary && bytes[i] == CARRIAGE_RETURN) out.push_back(NUL);
    }
}

void Decoder::feed(const uint8_t *bytes, size_t count, Output &out) {
    for (size_t i = 0; i < count; i++) {
        uint8_t byte = bytes[i];
        switch (step_) {
            case Step::Data:
                if (byte == IAC) step_ = Step::Command;
                else data(byte, out);
                break;
            case Step::Command:
                if (byte == IAC) {
                    step_ = Step::Data;
                    data(IAC, out);
                } else {
                    command(byte);
                }
                break;
            case Step::Option:
                option(verb_, byte, out);
                step_ = Step::Data;
                break;
            case Step::Sub:
                if (byte == IAC) {
                    step_ = Step::SubCommand;
                } else if (sub_length_ < sub_.size()) {
                    sub_[sub_length_++] = byte;
                } else {
                    // The excess is read past, not stored, so the decoder still finds the closing
                    // IAC SE.
                    sub_too_long_ = true;
                }
                break;
            case Step::SubCommand:
                if (byte == IAC) {
                    step_ = Step::Sub;
                    if (sub_length_ < sub_.size()) sub_[sub_length_++] = IAC;
                    else sub_too_long_ = true;
                } else if (byte == SE) {
                    end_subnegotiation(out);
                    step_ = Step::Data;
                } else {
                    // A command inside a subnegotiation ends it unread.
                    command(byte);
                }
                break;
        }
    }
}

// Without binary data from the server, a carriage return is followed by a
// NUL that is not data.
void Decoder::data(uint8_t byte, Output &out) {
    // Uses after_return_ before the next line updates it: 0D 00 00 gives 0D 00, as only the first
    // NUL follows the return.
    bool stuffed = after_return_ && byte == NUL && !receives_binary();
    after_return_ = byte == CARRIAGE_RETURN;
    if (!stuffed) out.data.push_back(byte);
}

void Decoder::command(uint8_t byte) {
    step_ = Step::Data;
    if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
        verb_ = byte;
        step_ = Step::Option;
    } else if (byte == SB) {
        sub_length_ = 0;
        sub_too_long_ = false;
        step_ = Step::Sub;
    }
    // Any other command (no operation, go ahead, ...) means nothing here.
}

// Agrees to what the client wants, refuses the rest, and answers no refusal,
// so that two sides that disagree do not loop.
void Decoder::option(uint8_t verb, uint8_t option, Output &out) {
    int index = option_index(option);
    bool about_ours = verb == DO || verb == DONT;
    // DO and DONT speak of the client's side, WILL and WONT of the server's; the COM port option
    // is wanted on the client's side only.
    bool wanted = index >= 0 && (about_ours || index != COM_PORT);
    auto answer = [&](uint8_t reply) { out.replies.insert(out.replies.end(), {IAC, reply, option}); };
    if (verb == DONT || verb == WONT) {
        if (wanted) (about_ours ? ours_ : theirs_)[index] = State::Refused;
        return;
    }
    if (!wanted) {
        answer(about_ours ? WONT : DONT);
        return;
    }
    State &state = (about_ours ? ours_ : theirs_)[index];
    // In Offered this is the reply to the client's own offer, and in On a repeat, so neither is
    // answered. After a refusal, a new DO gets WILL.
    if (state != State::Offered && state != State::On) answer(about_ours ? WILL : DO);
    state = State::On;
}

// Only the COM port option's answers are read; a subnegotiation longer than
// the longest of them is dropped.
void Decoder::end_subnegotiation(Output &out) {
    // Requires an option and a code of at least 100, so the subtraction cannot wrap. 2C 65 00 01
    // C2 00 gives 101 - 100 = 1, SetBaudRate, with 4 value bytes; sub_ holds six bytes, so the
    // value fits.
    if (sub_too_long_ || sub_length_ < 2 || sub_[0] != OPTION_COM_PORT || sub_[1] < ANSWER_OFFSET) return;
    Answer answer{static_cast<Code>(sub_[1] - ANSWER_OFFSET)};
    answer.length = sub_length_ - 2;
    for (size_t i = 0; i < answer.length; i++) answer.value[i] = sub_[2 + i];
    out.answers.push_back(answer);
}

}  // namespace serial::telnet
