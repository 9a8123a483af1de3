// Telnet framing and the COM port option, as a network serial server speaks
// them: what the client sends (its offers, commands, and data with 0xFF
// escaped) and a decoder for everything the server sends. The server is
// outside input: the decoder keeps a bounded state, drops a subnegotiation
// longer than the option needs, and refuses every option it does not use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace serial::telnet {

constexpr uint8_t IAC = 0xFF;
constexpr uint8_t DONT = 0xFE;
constexpr uint8_t DO = 0xFD;
constexpr uint8_t WONT = 0xFC;
constexpr uint8_t WILL = 0xFB;
constexpr uint8_t SB = 0xFA;
constexpr uint8_t SE = 0xF0;

constexpr uint8_t OPTION_BINARY = 0x00;
constexpr uint8_t OPTION_SUPPRESS_GO_AHEAD = 0x03;
constexpr uint8_t OPTION_COM_PORT = 0x2C;

// The COM port option's commands; the server answers each with the same code
// plus ANSWER_OFFSET and the value it uses.
enum class Code : uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
constexpr uint8_t ANSWER_OFFSET = 100;

constexpr uint8_t DATA_SIZE_8 = 8;
constexpr uint8_t PARITY_NONE = 1;
constexpr uint8_t STOP_SIZE_1 = 1;
constexpr uint8_t CONTROL_NO_FLOW_CONTROL = 1;
constexpr uint8_t CONTROL_BREAK_ON = 5;
constexpr uint8_t CONTROL_BREAK_OFF = 6;
constexpr uint8_t CONTROL_DTR_ON = 8;
constexpr uint8_t CONTROL_RTS_ON = 11;
constexpr uint8_t PURGE_RECEIVE_BUFFER = 1;
constexpr uint8_t PURGE_BOTH_BUFFERS = 3;
constexpr uint8_t NO_NOTICES = 0;

// The longest value of an answer the client reads (a rate: 4 bytes).
constexpr size_t VALUE_AT_MOST = 4;

// The client's offers right after connecting: BINARY and SUPPRESS-GO-AHEAD
// both ways, and the COM port option.
std::vector<uint8_t> offers();
// One COM port command, with every 0xFF of its value doubled.
std::vector<uint8_t> command(Code code, const std::vector<uint8_t> &value);
// A rate as the command carries it: 4 bytes, most significant first.
std::vector<uint8_t> rate_value(uint32_t bits_per_second);
uint32_t rate_of(const std::array<uint8_t, VALUE_AT_MOST> &value, size_t length);
// Data for the server: 0xFF doubled, and, where the server did not agree to
// binary data from the client, a carriage return followed by a NUL.
void append_data(std::vector<uint8_t> &out, const uint8_t *bytes, size_t count, bool binary);

// The server's answer to one COM port command.
struct Answer {
    Code code;
    std::array<uint8_t, VALUE_AT_MOST> value{};
    size_t length = 0;
};

class Decoder {
public:
    // What the server's bytes gave: data for the port's reader, the replies
    // negotiation needs (to be sent to the server), and the answers.
    struct Output {
        std::vector<uint8_t> data;
        std::vector<uint8_t> replies;
        std::vector<Answer> answers;
    };

    void feed(const uint8_t *bytes, size_t count, Output &out);

    // The server agreed to the COM port option, or refused it.
    bool com_port_agreed() const { return ours_[COM_PORT] == State::On; }
    bool com_port_refused() const { return ours_[COM_PORT] == State::Refused; }
    // Binary data each way, as agreed.
    bool sends_binary() const { return ours_[BINARY] == State::On; }
    bool receives_binary() const { return theirs_[BINARY] == State::On; }

private:
    // Where the decoder is within the server's stream.
    enum class Step { Data, Command, Option, Sub, SubCommand };
    // One side of an option: not wanted or not yet answered, offered, agreed, refused.
    enum class State { Off, Offered, On, Refused };
    // The options the client uses, by index.
    enum { BINARY, SUPPRESS_GO_AHEAD, COM_PORT, OPTIONS };
    static constexpr size_t SUB_AT_MOST = 2 + VALUE_AT_MOST;  // option, code, value

    void data(uint8_t byte, Output &out);
    void command(uint8_t byte);
    void option(uint8_t verb, uint8_t option, Output &out);
    void end_subnegotiation(Output &out);

    Step step_ = Step::Data;
    uint8_t verb_ = 0;
    bool after_return_ = false;
    std::array<uint8_t, SUB_AT_MOST> sub_{};
    size_t sub_length_ = 0;
    bool sub_too_long_ = false;
    // The client's side (WILL) and the server's side (DO) of each option; the
    // client offers all three of its own and BINARY and SUPPRESS-GO-AHEAD of the server's.
    std::array<State, OPTIONS> ours_{State::Offered, State::Offered, State::Offered};
    std::array<State, OPTIONS> theirs_{State::Offered, State::Offered, State::Off};
};

}  // namespace serial::telnet
