#include "serial/port/network.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "serial/chip_protocol.h"
#include "serial/port/socket.h"
#include "serial/port/telnet.h"

namespace serial {

namespace {

constexpr const char *ADDRESS_FORM = "not rfc2217://HOST:PORT or socket://HOST:PORT";
constexpr const char *CLOSED = "the server closed the connection";

// How long a write may wait for room in the connection.
constexpr Micros WRITE_TIMEOUT_US = 2'000'000;
// Bytes from the server kept unread at most; beyond, they are lost, as a
// UART loses what nobody reads.
constexpr size_t INPUT_AT_MOST = 1 << 16;
// Reads of what has already arrived that a purge makes at most.
constexpr int FLUSH_READS_AT_MOST = 64;
// What of a closing server's text is told: printable characters up to the line end.
constexpr size_t CLOSING_TEXT_AT_MOST = 80;

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

bool valid_service(const std::string &text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long number = std::stol(text);
    return number >= 1 && number <= 65535;
}

// The settings whose answer is the rate or framing the server's port now has.
bool sets_format(telnet::Code code) {
    return code == telnet::Code::SetBaudRate || code == telnet::Code::SetDataSize ||
           code == telnet::Code::SetParity || code == telnet::Code::SetStopSize;
}

bool carries(const telnet::Answer &answer, const std::vector<uint8_t> &value) {
    return answer.length == value.size() && std::equal(value.begin(), value.end(), answer.value.begin());
}

// The codes whose answers are kept, one slot each.
constexpr size_t CODES = 16;
size_t slot(telnet::Code code) { return static_cast<size_t>(code); }

class NetworkPort : public Port {
public:
    NetworkPort(std::unique_ptr<Socket> socket, bool telnet) : socket_(std::move(socket)), telnet_(telnet) {}

    bool negotiate();
    bool check_raw();
    // The server closed the connection, or it failed.
    bool ended() const { return ended_; }
    // The server's text before it closed the connection, if any.
    std::string closing_text() const;

    bool set_rate(int bits_per_second) override;
    bool write(const uint8_t *bytes, size_t count) override;
    ReadResult read(uint8_t *bytes, size_t count, Micros deadline) override;
    bool drain() override;
    bool flush_input() override;
    bool send_break(Micros duration) override;
    bool changes_rate() const override { return telnet_; }
    bool raises_lines() const override { return telnet_; }
    Micros now() const override { return real_time_now(); }
    void sleep(Micros duration) override { real_time_sleep(duration); }
    const std::string &error() const override { return error_; }

private:
    enum class Pulled { Some, Timeout, Ended };
    // Whether the server answers a code: not known yet, or as found the first time.
    enum class Answers { Unknown, Yes, No };

    // One read from the connection, decoded.
    Pulled pull(Micros deadline);
    bool send_raw(const std::vector<uint8_t> &bytes);
    bool request(telnet::Code code, const std::vector<uint8_t> &value);
    // The server's answer to the last request of code, waited for until the
    // deadline unless the server is known not to answer it.
    std::optional<telnet::Answer> await(telnet::Code code, Micros deadline);
    bool fail(const std::string &reason) {
        error_ = reason;
        return false;
    }
    // The connection is over, for reason; false.
    bool end(const std::string &reason) {
        ended_ = true;
        return fail(reason);
    }

    std::unique_ptr<Socket> socket_;
    bool telnet_;
    telnet::Decoder decoder_;
    std::deque<uint8_t> input_;
    std::array<std::optional<telnet::Answer>, CODES> answers_{};
    std::array<Answers, CODES> answering_{};
    bool ended_ = false;  // the server closed the connection, or it failed
    std::string error_;
};

NetworkPort::Pulled NetworkPort::pull(Micros deadline) {
    if (ended_) return Pulled::Ended;
    std::array<uint8_t, 4096> buffer{};
    size_t got = 0;
    switch (socket_->receive(buffer.data(), buffer.size(), got, deadline)) {
        case Socket::Received::Timeout: return Pulled::Timeout;
        case Socket::Received::Closed:
            end(CLOSED);
            return Pulled::Ended;
        case Socket::Received::Failed:
            end(socket_->error());
            return Pulled::Ended;
        case Socket::Received::Data: break;
    }
    telnet::Decoder::Output out;
    if (telnet_) {
        decoder_.feed(buffer.data(), got, out);
    } else {
        out.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    size_t room = INPUT_AT_MOST - std::min(INPUT_AT_MOST, input_.size());
    input_.insert(input_.end(), out.data.begin(), out.data.begin() + static_cast<std::ptrdiff_t>(std::min(room, out.data.size())));
    for (const telnet::Answer &answer : out.answers)
        if (slot(answer.code) < CODES) answers_[slot(answer.code)] = answer;
    if (!out.replies.empty()) send_raw(out.replies);
    return Pulled::Some;
}

bool NetworkPort::send_raw(const std::vector<uint8_t> &bytes) {
    if (ended_) return fail(CLOSED);
    if (socket_->send(bytes.data(), bytes.size(), real_time_now() + WRITE_TIMEOUT_US)) return true;
    return end(socket_->error());
}

bool NetworkPort::request(telnet::Code code, const std::vector<uint8_t> &value) {
    answers_[slot(code)].reset();
    return send_raw(telnet::command(code, value));
}

std::optional<telnet::Answer> NetworkPort::await(telnet::Code code, Micros deadline) {
    Answers &answering = answering_[slot(code)];
    if (answering == Answers::No) return std::nullopt;
    const std::optional<telnet::Answer> &answer = answers_[slot(code)];
    while (!answer) {
        // A peer that keeps sending data never lets the wait end on its own.
        if (real_time_now() >= deadline) return std::nullopt;
        Pulled pulled = pull(deadline);
        if (pulled == Pulled::Ended) return std::nullopt;
        if (pulled == Pulled::Timeout) {
            if (answering == Answers::Unknown) answering = Answers::No;
            return std::nullopt;
        }
    }
    answering = Answers::Yes;
    return answer;
}

// The option first, then the port's settings at once. Each setting's answer
// comes in order, so once the purge (the last) is answered, a setting still
// unanswered is one the server does not answer (the modem lines of a
// pseudo-terminal, for one), and none of them is waited for again.
bool NetworkPort::negotiate() {
    if (!send_raw(telnet::offers())) return false;
    Micros deadline = real_time_now() + NEGOTIATION_DEADLINE_US;
    while (!decoder_.com_port_agreed()) {
        if (decoder_.com_port_refused()) return fail("the server does not offer the COM port option");
        Pulled pulled = pull(deadline);
        if (pulled == Pulled::Ended) return false;
        if (pulled == Pulled::Timeout) return fail("the server did not take up the COM port option");
    }
    using telnet::Code;
    const std::vector<std::pair<Code, std::vector<uint8_t>>> settings = {
        {Code::SetBaudRate, telnet::rate_value(RAW_RATE)},
        {Code::SetDataSize, {telnet::DATA_SIZE_8}},
        {Code::SetParity, {telnet::PARITY_NONE}},
        {Code::SetStopSize, {telnet::STOP_SIZE_1}},
        {Code::SetControl, {telnet::CONTROL_NO_FLOW_CONTROL}},
        {Code::SetControl, {telnet::CONTROL_DTR_ON}},
        {Code::SetControl, {telnet::CONTROL_RTS_ON}},
        {Code::SetLineStateMask, {telnet::NO_NOTICES}},
        {Code::SetModemStateMask, {telnet::NO_NOTICES}},
        {Code::PurgeData, {telnet::PURGE_BOTH_BUFFERS}},
    };
    for (const auto &[code, value] : settings)
        if (!request(code, value)) return false;
    await(Code::PurgeData, real_time_now() + ANSWER_WAIT_US);
    if (ended_) return false;
    for (const auto &[code, value] : settings) {
        const std::optional<telnet::Answer> &answer = answers_[slot(code)];
        answering_[slot(code)] = answer ? Answers::Yes : Answers::No;
        if (answer && sets_format(code) && !carries(*answer, value))
            return fail("the server's port cannot be set to 9600 bit/s, 8N1");
    }
    input_.clear();
    return true;
}

// The chip behind a server in raw mode is asked to answer at once: a
// calibration byte for a chip fresh from power-up, a switch to command mode,
// a pulse end, and a 1-Wire reset, whose reply no line of text has the form
// of. The opening waits for that reply, or for the connection's end: a server
// busy with another client writes a line and closes the connection. Where
// nothing answers, the opening still succeeds, and the detection that follows
// says what it finds. What came is dropped: the serial line's own set-up
// drops whatever comes later.
bool NetworkPort::check_raw() {
    const uint8_t reset = chip::reset_command(core::Speed::Standard);
    if (!send_raw({reset, chip::MODE_COMMAND, chip::CMD_PULSE_END, reset})) return !ended_;
    Micros deadline = real_time_now() + RAW_ANSWER_WAIT_US;
    while (pull(deadline) == Pulled::Some && !std::any_of(input_.begin(), input_.end(), chip::reset_reply_good)) {
    }
    if (ended_) return false;
    input_.clear();
    return true;
}

std::string NetworkPort::closing_text() const {
    std::string text;
    for (uint8_t byte : input_) {
        if (byte == '\r' || byte == '\n' || text.size() == CLOSING_TEXT_AT_MOST) break;
        if (byte >= 0x20 && byte < 0x7F) text.push_back(static_cast<char>(byte));
    }
    return text;
}

bool NetworkPort::set_rate(int bits_per_second) {
    if (!telnet_) return bits_per_second == RAW_RATE || fail("a server in raw mode stays at 9600 bit/s");
    if (!request(telnet::Code::SetBaudRate, telnet::rate_value(static_cast<uint32_t>(bits_per_second)))) return false;
    std::optional<telnet::Answer> answer = await(telnet::Code::SetBaudRate, real_time_now() + ANSWER_WAIT_US);
    if (ended_) return false;
    uint32_t set = answer ? telnet::rate_of(answer->value, answer->length) : static_cast<uint32_t>(bits_per_second);
    if (set != static_cast<uint32_t>(bits_per_second))
        return fail("the server set " + std::to_string(set) + " bit/s, not " + std::to_string(bits_per_second));
    return true;
}

bool NetworkPort::write(const uint8_t *bytes, size_t count) {
    if (!telnet_) return send_raw(std::vector<uint8_t>(bytes, bytes + count));
    std::vector<uint8_t> encoded;
    encoded.reserve(count + count / 8);
    telnet::append_data(encoded, bytes, count, decoder_.sends_binary());
    return send_raw(encoded);
}

// A connection that ended still gives the bytes that came before its end.
ReadResult NetworkPort::read(uint8_t *bytes, size_t count, Micros deadline) {
    while (input_.size() < count && pull(deadline) == Pulled::Some) {
    }
    ReadResult result;
    result.count = std::min(count, input_.size());
    std::copy_n(input_.begin(), result.count, bytes);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(result.count));
    if (result.count == count) result.status = ReadStatus::Complete;
    else if (ended_) result.status = ReadStatus::Failed;
    else result.status = ReadStatus::Timeout;
    return result;
}

// The server answers a rate query once it has passed everything sent before
// it to its port.
bool NetworkPort::drain() {
    if (!telnet_) return !ended_;
    if (!request(telnet::Code::SetBaudRate, telnet::rate_value(0))) return false;
    await(telnet::Code::SetBaudRate, real_time_now() + ANSWER_WAIT_US);
    return !ended_;
}

// What has arrived is dropped here, and what the server has not sent yet there.
bool NetworkPort::flush_input() {
    for (int reads = 0; reads < FLUSH_READS_AT_MOST && pull(real_time_now()) == Pulled::Some; reads++) {
    }
    input_.clear();
    if (ended_) return false;
    return !telnet_ || request(telnet::Code::PurgeData, {telnet::PURGE_RECEIVE_BUFFER});
}

bool NetworkPort::send_break(Micros duration) {
    if (!telnet_) return !ended_;
    if (!request(telnet::Code::SetControl, {telnet::CONTROL_BREAK_ON})) return false;
    real_time_sleep(duration);
    return request(telnet::Code::SetControl, {telnet::CONTROL_BREAK_OFF});
}

OpenResult refused(OpenFailure failure, const std::string &reason) {
    OpenResult result;
    result.failure = failure;
    result.reason = reason;
    return result;
}

OpenFailure open_failure(Socket::Failure failure) {
    switch (failure) {
        // A server that is not there is an adapter that is not there.
        case Socket::Failure::Refused:
        case Socket::Failure::Unanswered:
        case Socket::Failure::Unresolved: return OpenFailure::Absent;
        case Socket::Failure::None:
        case Socket::Failure::Other: break;
    }
    return OpenFailure::Other;
}

}  // namespace

std::optional<NetworkAddress> parse_network_address(const std::string &path) {
    NetworkAddress address;
    std::string rest;
    if (starts_with(path, RFC2217_PREFIX)) {
        rest = path.substr(std::char_traits<char>::length(RFC2217_PREFIX));
    } else if (starts_with(path, RAW_PREFIX)) {
        address.protocol = NetworkAddress::Protocol::Raw;
        rest = path.substr(std::char_traits<char>::length(RAW_PREFIX));
    } else {
        return std::nullopt;
    }
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    address.host = rest.substr(0, colon);
    address.service = rest.substr(colon + 1);
    if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
        address.host = address.host.substr(1, address.host.size() - 2);
    } else if (address.host.find_first_of("[]:") != std::string::npos) {
        return std::nullopt;  // an IPv6 address goes in brackets
    }
    if (address.host.empty() || address.host.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
    if (!valid_service(address.service)) return std::nullopt;
    return address;
}

OpenResult open_network_port(const std::string &path) {
    std::optional<NetworkAddress> address = parse_network_address(path);
    if (!address) return refused(OpenFailure::Other, ADDRESS_FORM);
    Socket::ConnectResult connected =
        Socket::connect(address->host, address->service, real_time_now() + CONNECT_DEADLINE_US);
    if (!connected.socket) return refused(open_failure(connected.failure), connected.reason);
    bool telnet = address->protocol == NetworkAddress::Protocol::Rfc2217;
    auto port = std::make_unique<NetworkPort>(std::move(connected.socket), telnet);
    if (!(telnet ? port->negotiate() : port->check_raw())) {
        // A server busy with another client says so, unless the connection's
        // reset (for bytes the server never read) overtook its words.
        if (!port->ended()) return refused(OpenFailure::Other, port->error());
        std::string text = port->closing_text();
        return refused(OpenFailure::Busy, text.empty() ? CLOSED : std::string(CLOSED) + ": " + text);
    }
    OpenResult result;
    result.port = std::move(port);
    return result;
}

}  // namespace serial
