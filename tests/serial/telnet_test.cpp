// The network byte port's Telnet framing, which needs no server: the COM port
// option encoding and the decoder of what a server sends (outside input).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/port/telnet.h"

namespace {

using namespace serial::telnet;
using Bytes = std::vector<uint8_t>;

Decoder::Output fed(Decoder &decoder, const Bytes &bytes) {
    Decoder::Output out;
    decoder.feed(bytes.data(), bytes.size(), out);
    return out;
}

TEST(TelnetEncoding, DoublesEveryFFInDataAndInACommandsValue) {
    Bytes out;
    const Bytes data = {0x00, 0xFF, 0x0D, 0xFF, 0xFF};
    append_data(out, data.data(), data.size(), true);
    EXPECT_EQ(out, (Bytes{0x00, 0xFF, 0xFF, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(command(Code::SetBaudRate, rate_value(0xFF00FF01)),
              (Bytes{IAC, SB, 0x2C, 1, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x01, IAC, SE}));
    EXPECT_EQ(command(Code::SetBaudRate, rate_value(115200)), (Bytes{IAC, SB, 0x2C, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE}));
}

TEST(TelnetEncoding, WithoutBinaryDataACarriageReturnIsFollowedByANul) {
    Bytes out;
    const Bytes data = {0x0D, 0x0A, 0x0D};
    append_data(out, data.data(), data.size(), false);
    EXPECT_EQ(out, (Bytes{0x0D, 0x00, 0x0A, 0x0D, 0x00}));
}

// What a server sends first when a client connects: it offers and asks for
// options on its own, among them one the client does not use (ECHO).
TEST(TelnetDecoder, AgreesToWhatItOfferedRefusesTheRestAndAnswersNoRefusal) {
    Decoder decoder;
    Decoder::Output out = fed(decoder, {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL,
                                        0, IAC, DO, 0x2C});
    EXPECT_EQ(out.replies, (Bytes{IAC, DONT, 1}));
    EXPECT_TRUE(decoder.com_port_agreed());
    EXPECT_TRUE(decoder.sends_binary());
    EXPECT_TRUE(decoder.receives_binary());
    EXPECT_TRUE(out.data.empty());

    // Options it does not use, either side; the server's own COM port side
    // is not the client's to take.
    EXPECT_EQ(fed(decoder, {IAC, DO, 0x18, IAC, WILL, 0x2C, IAC, WILL, 0x1F}).replies,
              (Bytes{IAC, WONT, 0x18, IAC, DONT, 0x2C, IAC, DONT, 0x1F}));
    // A refusal changes the state and is not answered; asked again, the client agrees again.
    EXPECT_TRUE(fed(decoder, {IAC, DONT, 0, IAC, WONT, 0}).replies.empty());
    EXPECT_FALSE(decoder.sends_binary());
    EXPECT_FALSE(decoder.receives_binary());
    EXPECT_EQ(fed(decoder, {IAC, DO, 0, IAC, WILL, 0}).replies, (Bytes{IAC, WILL, 0, IAC, DO, 0}));
}

TEST(TelnetDecoder, ARefusedComPortOptionIsSeen) {
    Decoder decoder;
    fed(decoder, {IAC, DONT, 0x2C});
    EXPECT_TRUE(decoder.com_port_refused());
    EXPECT_FALSE(decoder.com_port_agreed());
}

TEST(TelnetDecoder, SeparatesDataFromCommandsAndReadsTheAnswers) {
    Decoder decoder;
    Decoder::Output out = fed(decoder, {0x16, IAC, IAC, IAC, SB, 0x2C, 101, 0x00, 0x00, 0x25, 0x80, IAC, SE, 0xED,
                                        IAC, 0xF1 /* no operation */, IAC, SB, 0x2C, 112, 3, IAC, SE, 0x44});
    EXPECT_EQ(out.data, (Bytes{0x16, 0xFF, 0xED, 0x44}));
    ASSERT_EQ(out.answers.size(), 2u);
    EXPECT_EQ(out.answers[0].code, Code::SetBaudRate);
    EXPECT_EQ(rate_of(out.answers[0].value, out.answers[0].length), 9600u);
    EXPECT_EQ(out.answers[1].code, Code::PurgeData);
    EXPECT_EQ(out.answers[1].length, 1u);
    EXPECT_EQ(out.answers[1].value[0], 3);
}

TEST(TelnetDecoder, AStreamSplitAnywhereDecodesAlike) {
    const Bytes stream = {0x01, IAC, IAC, IAC, SB, 0x2C, 101, 0x00, 0x01, 0xC2, IAC, IAC, IAC, SE, 0x0D, IAC, DO, 0x18, 0x02};
    for (size_t split = 0; split <= stream.size(); split++) {
        Decoder decoder;
        Decoder::Output out;
        decoder.feed(stream.data(), split, out);
        decoder.feed(stream.data() + split, stream.size() - split, out);
        SCOPED_TRACE(split);
        EXPECT_EQ(out.data, (Bytes{0x01, 0xFF, 0x0D, 0x02}));
        EXPECT_EQ(out.replies, (Bytes{IAC, WONT, 0x18}));
        ASSERT_EQ(out.answers.size(), 1u);
        EXPECT_EQ(rate_of(out.answers[0].value, out.answers[0].length), 0x0001C2FFu);
    }
}

// A subnegotiation longer than any answer the client reads (a server's
// signature, or a hostile one) is dropped whole, and what follows it is read.
TEST(TelnetDecoder, DropsOverlongAndForeignSubnegotiations) {
    Decoder decoder;
    Bytes stream = {IAC, SB, 0x2C, 100};
    stream.insert(stream.end(), 5000, 'x');
    stream.insert(stream.end(), {IAC, SE, IAC, SB, 0x18, 0, 'v', 't', IAC, SE, IAC, SB, 0x2C, 101, 0, 0, 0x25, 0x80,
                                 0x00, IAC, SE, IAC, SB, 0x2C, 5 /* a client's code */, 1, IAC, SE, 0x55});
    Decoder::Output out = fed(decoder, stream);
    EXPECT_EQ(out.data, (Bytes{0x55}));
    EXPECT_TRUE(out.answers.empty());
}

// Without binary data from the server, the NUL a server adds after a
// carriage return is not data; with it, every byte is.
TEST(TelnetDecoder, DropsTheNulAfterACarriageReturnOnlyWithoutBinary) {
    Decoder plain;
    fed(plain, {IAC, WONT, 0});
    EXPECT_EQ(fed(plain, {0x0D, 0x00, 0x00, 0x0D, 0x0A}).data, (Bytes{0x0D, 0x00, 0x0D, 0x0A}));
    Decoder binary;
    fed(binary, {IAC, WILL, 0});
    EXPECT_EQ(fed(binary, {0x0D, 0x00}).data, (Bytes{0x0D, 0x00}));
}

}  // namespace
