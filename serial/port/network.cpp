#include "serial/port/network.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

// A TCP connection to a server as a byte port: what the server sends is kept
// in a bounded buffer until it is read, and the server's last words before
// it closed the connection make the reason of the end. Both kinds of
// network port are this connection and what they do with its bytes.
class NetworkPort : public Port {
public:
    explicit NetworkPort(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

    ReadResult read(uint8_t *bytes, size_t count, Micros deadline) override;
    outcome::Done flush_input() override;
    Micros now() const override { return real_time_now(); }
    void sleep(Micros duration) override { real_time_sleep(duration); }

    // The server closed the connection, or it failed.
    bool ended() const { return !connection_; }

protected:
    enum class Pulled { Some, Timeout, Ended };

    // One read from the connection, handed to received().
    Pulled pull(Micros deadline);
    // What a kind of port makes of the bytes that came: by default, data.
    virtual void received(const uint8_t *bytes, size_t count) { keep(bytes, count); }
    // Data for the port's reader, as far as the buffer has room.
    void keep(const uint8_t *bytes, size_t count);
    // Drops what came and was not read.
    void drop_input() { input_.clear(); }
    outcome::Done send_raw(const std::vector<uint8_t> &bytes);
    // The connection up, or the reason it ended.
    const outcome::Done &connection() const { return connection_; }

private:
    void note_words(uint8_t byte);
    // The connection is over, for reason.
    void end(std::string reason) { connection_ = outcome::failure(std::move(reason)); }
    // The server ended the connection.
    void closed_by_server();

    std::unique_ptr<Socket> socket_;
    std::deque<uint8_t> input_;
    outcome::Done connection_;
    // The server's last line of text, and the one it is writing, told while
    // the server has sent nothing but text.
    std::string last_words_;
    std::string words_;
    bool only_text_ = true;
};

NetworkPort::Pulled NetworkPort::pull(Micros deadline) {
    if (ended()) return Pulled::Ended;
    std::array<uint8_t, 4096> buffer{};
    size_t got = 0;
    outcome::Result<Socket::Received> received_now = socket_->receive(buffer.data(), buffer.size(), got, deadline);
    if (!received_now) {
        end(received_now.reason());
        return Pulled::Ended;
    }
    switch (*received_now) {
        case Socket::Received::Timeout: return Pulled::Timeout;
        case Socket::Received::Closed:
            closed_by_server();
            return Pulled::Ended;
        case Socket::Received::Data: break;
    }
    received(buffer.data(), got);
    return Pulled::Some;
}

void NetworkPort::keep(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; i++) note_words(bytes[i]);
    size_t room = INPUT_AT_MOST - std::min(INPUT_AT_MOST, input_.size());
    input_.insert(input_.end(), bytes, bytes + std::min(room, count));
}

// Printable characters up to a line end, so many of them at most.
void NetworkPort::note_words(uint8_t byte) {
    if (byte == '\r' || byte == '\n') {
        if (!words_.empty()) last_words_.swap(words_);
        words_.clear();
    } else if (byte < 0x20 || byte >= 0x7F) {
        only_text_ = false;
    } else if (words_.size() < CLOSING_TEXT_AT_MOST) {
        words_.push_back(static_cast<char>(byte));
    }
}

outcome::Done NetworkPort::send_raw(const std::vector<uint8_t> &bytes) {
    if (ended()) return connection_;
    outcome::Result<Socket::Sent> sent = socket_->send(bytes.data(), bytes.size(), real_time_now() + WRITE_TIMEOUT_US);
    if (!sent) end(sent.reason());
    else if (*sent == Socket::Sent::Closed) closed_by_server();
    return connection_;
}

// A server busy with another client writes a line and closes.
void NetworkPort::closed_by_server() {
    const std::string &words = words_.empty() ? last_words_ : words_;
    end(words.empty() || !only_text_ ? CLOSED : std::string(CLOSED) + ": " + words);
}

// A connection that ended still gives the bytes that came before its end.
ReadResult NetworkPort::read(uint8_t *bytes, size_t count, Micros deadline) {
    while (input_.size() < count && pull(deadline) == Pulled::Some) {
    }
    ReadResult result;
    result.count = std::min(count, input_.size());
    std::copy_n(input_.begin(), result.count, bytes);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(result.count));
    if (result.count == count) {
        result.status = ReadStatus::Complete;
    } else if (ended()) {
        result.status = ReadStatus::Failed;
        result.whole = connection_;
    } else {
        result.status = ReadStatus::Timeout;
        result.whole = outcome::failure(Socket::timed_out());
    }
    return result;
}

// What has arrived is dropped here.
outcome::Done NetworkPort::flush_input() {
    for (int reads = 0; reads < FLUSH_READS_AT_MOST && pull(real_time_now()) == Pulled::Some; reads++) {
    }
    input_.clear();
    return connection_;
}

// A server in raw mode: the bytes go to its port as they are, at the rate
// its configuration gives, and it sets no lines.
class RawPort : public NetworkPort {
public:
    using NetworkPort::NetworkPort;

    outcome::Done set_rate(int bits_per_second) override {
        if (bits_per_second != RAW_RATE) return outcome::failure("a server in raw mode stays at 9600 bit/s");
        return {};
    }
    outcome::Done write(const uint8_t *bytes, size_t count) override {
        return send_raw(std::vector<uint8_t>(bytes, bytes + count));
    }
    outcome::Done drain() override { return connection(); }
    outcome::Done send_break(Micros /*duration*/) override { return connection(); }
    bool changes_rate() const override { return false; }
    bool raises_lines() const override { return false; }
};

// A server that speaks Telnet with the COM port option: the data framed,
// the settings sent as commands and confirmed by the server's answers.
class Rfc2217Port : public NetworkPort {
public:
    using NetworkPort::NetworkPort;

    outcome::Done negotiate();

    outcome::Done set_rate(int bits_per_second) override;
    outcome::Done write(const uint8_t *bytes, size_t count) override;
    outcome::Done drain() override;
    outcome::Done flush_input() override;
    outcome::Done send_break(Micros duration) override;

private:
    // Whether the server answers a code: not known yet, or as found the first time.
    enum class Answers { Unknown, Yes, No };

    void received(const uint8_t *bytes, size_t count) override;
    outcome::Done request(telnet::Code code, const std::vector<uint8_t> &value);
    // The server's answer to the last request of code, waited for until the
    // deadline unless the server is known not to answer it.
    std::optional<telnet::Answer> await(telnet::Code code, Micros deadline);

    telnet::Decoder decoder_;
    std::array<std::optional<telnet::Answer>, CODES> answers_{};
    std::array<Answers, CODES> answering_{};
};

void Rfc2217Port::received(const uint8_t *bytes, size_t count) {
    telnet::Decoder::Output out;
    decoder_.feed(bytes, count, out);
    keep(out.data.data(), out.data.size());
    for (const telnet::Answer &answer : out.answers)
        if (slot(answer.code) < CODES) answers_[slot(answer.code)] = answer;
    // A reply that cannot be sent ends the connection, which the next call meets.
    if (!out.replies.empty()) (void)send_raw(out.replies);
}

outcome::Done Rfc2217Port::request(telnet::Code code, const std::vector<uint8_t> &value) {
    answers_[slot(code)].reset();
    return send_raw(telnet::command(code, value));
}

std::optional<telnet::Answer> Rfc2217Port::await(telnet::Code code, Micros deadline) {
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
outcome::Done Rfc2217Port::negotiate() {
    if (outcome::Done offered = send_raw(telnet::offers()); !offered) return offered;
    Micros deadline = real_time_now() + NEGOTIATION_DEADLINE_US;
    while (!decoder_.com_port_agreed()) {
        if (decoder_.com_port_refused()) return outcome::failure("the server does not offer the COM port option");
        Pulled pulled = pull(deadline);
        if (pulled == Pulled::Ended) return connection();
        if (pulled == Pulled::Timeout) return outcome::failure("the server did not take up the COM port option");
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
        if (outcome::Done sent = request(code, value); !sent) return sent;
    await(Code::PurgeData, real_time_now() + ANSWER_WAIT_US);
    if (ended()) return connection();
    for (const auto &[code, value] : settings) {
        const std::optional<telnet::Answer> &answer = answers_[slot(code)];
        answering_[slot(code)] = answer ? Answers::Yes : Answers::No;
        if (answer && sets_format(code) && !carries(*answer, value))
            return outcome::failure("the server's port cannot be set to 9600 bit/s, 8N1");
    }
    drop_input();
    return {};
}

outcome::Done Rfc2217Port::set_rate(int bits_per_second) {
    const auto wanted = static_cast<uint32_t>(bits_per_second);
    if (outcome::Done sent = request(telnet::Code::SetBaudRate, telnet::rate_value(wanted)); !sent) return sent;
    std::optional<telnet::Answer> answer = await(telnet::Code::SetBaudRate, real_time_now() + ANSWER_WAIT_US);
    if (ended()) return connection();
    uint32_t set = answer ? telnet::rate_of(answer->value, answer->length) : wanted;
    if (set != wanted)
        return outcome::failure("the server set " + std::to_string(set) + " bit/s, not " +
                                std::to_string(bits_per_second));
    return {};
}

outcome::Done Rfc2217Port::write(const uint8_t *bytes, size_t count) {
    std::vector<uint8_t> encoded;
    encoded.reserve(count + count / 8);
    telnet::append_data(encoded, bytes, count, decoder_.sends_binary());
    return send_raw(encoded);
}

// The server answers a rate query once it has passed everything sent before
// it to its port.
outcome::Done Rfc2217Port::drain() {
    if (outcome::Done sent = request(telnet::Code::SetBaudRate, telnet::rate_value(0)); !sent) return sent;
    await(telnet::Code::SetBaudRate, real_time_now() + ANSWER_WAIT_US);
    return connection();
}

// What has arrived is dropped here, and what the server has not sent yet there.
outcome::Done Rfc2217Port::flush_input() {
    if (outcome::Done flushed = NetworkPort::flush_input(); !flushed) return flushed;
    return request(telnet::Code::PurgeData, {telnet::PURGE_RECEIVE_BUFFER});
}

outcome::Done Rfc2217Port::send_break(Micros duration) {
    if (outcome::Done on = request(telnet::Code::SetControl, {telnet::CONTROL_BREAK_ON}); !on) return on;
    real_time_sleep(duration);
    return request(telnet::Code::SetControl, {telnet::CONTROL_BREAK_OFF});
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
    if (!address) return {OpenFailure::Other, ADDRESS_FORM};
    Socket::ConnectResult connected =
        Socket::connect(address->host, address->service, real_time_now() + CONNECT_DEADLINE_US);
    if (!connected.socket) return {open_failure(connected.failure), connected.socket.reason()};
    std::unique_ptr<Socket> socket = std::move(*connected.socket);
    if (address->protocol == NetworkAddress::Protocol::Raw) return OpenResult(std::make_unique<RawPort>(std::move(socket)));
    auto port = std::make_unique<Rfc2217Port>(std::move(socket));
    // A server busy with another client says so and closes the connection.
    if (outcome::Done negotiated = port->negotiate(); !negotiated)
        return {port->ended() ? OpenFailure::Busy : OpenFailure::Other, negotiated.reason()};
    return OpenResult(std::move(port));
}

}  // namespace serial
