// JSON text: strings escaped so that any log line gives valid JSON, numbers
// kept as printed, and the records' objects with their fields.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/log/json/records.h"
#include "tools/log/publishing/mqtt_discovery.h"
#include "tools/log/text/json.h"

namespace {

using namespace sensorlog;

// One case of string escaping: the raw bytes a log line could hold, and the whole JSON text they
// must become, its surrounding quotes included. Both are std::string and not char pointers, so
// that a NUL byte in the middle counts as text and does not end it.
struct Escape {
    std::string text;
    std::string json;
};

TEST(JsonText, StringsAreEscapedAndAlwaysValidUtf8) {
    // Some literals are split in two because a hex escape takes every hex digit that follows: \x07
    // before "del" would swallow the d and the e, and \xB0 before "C" the C. The length 13 counts
    // 3+1+4+1+3+1 bytes, the NUL among them. Bytes that form no valid UTF-8 are escaped one at a
    // time by their own value, so \xC0\xAF gives two escapes, not one.
    const Escape cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"tab\there\r\n", "\"tab\\there\\r\\n\""},
        {std::string("nul\0bell\x07" "del\x7F", 13), "\"nul\\u0000bell\\u0007del\\u007F\""},
        {"21.58 \xC2\xB0" "C", "\"21.58 \xC2\xB0" "C\""},                // UTF-8 kept
        {"21.58 \xF8" "C", "\"21.58 \\u00F8C\""},                      // code page 437's degree: not UTF-8
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},  // three and four bytes
        {"\xC0\xAF", "\"\\u00C0\\u00AF\""},                              // an overlong '/'
        {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},                    // a surrogate
        {"cut \xE2\x82", "\"cut \\u00E2\\u0082\""},                      // a sequence cut short
    };
    for (const Escape &c : cases) EXPECT_EQ(text::json_string(c.text), c.json) << c.text;
}

TEST(JsonText, NumbersGoOutAsPrintedOrAsNull) {
    for (const char *number : {"0", "-0.50", "1051.12", "1e5", "2.5E-3", "21"})
        EXPECT_TRUE(text::is_json_number(number)) << number;
    // Each of these comes close to a number but falls outside JSON's grammar, which wants digits
    // on both sides of a point, no leading zero or plus sign, a digit in the exponent, and nothing
    // after the number, not even a space.
    for (const char *other : {"", "-", "01", "1.", ".5", "1e", "+1", "1,5", "nan", "1 "})
        EXPECT_FALSE(text::is_json_number(other)) << other;
    text::Json object;
    object["p"] = text::json_number("1051.12");
    // A decimal comma makes this no JSON number, so the member becomes null; written out
    // unchecked, 12,5 would break the object after the 12.
    object["q"] = text::json_number("12,5");
    EXPECT_EQ(text::json_text(object), "{\"p\":1051.12,\"q\":null}");
}

TEST(JsonRecords, ASampleHasTheTablesFieldsItsTimeSensorPortAndMeasuredPressure) {
    following::SampleRecord sample;
    // Milliseconds since 1970 in UTC; the last three digits, 123, come back as the fraction in
    // 10:41:22.123Z.
    sample.received = text::WallTime(std::chrono::milliseconds(1798281682123));
    sample.run = 2;
    sample.number = 17;
    sample.pressure_text = "1051.12";
    sample.temperature_text = "-0.50";
    sample.status = "Oversembling on, Multimess";
    sample.rom = "82060504030201A2";
    sample.port = "com3";
    // The measured pressure is not set in the sample but derived from the printed one: 1051.12 -
    // 37.84 = 1013.28. The expected -0.50 would fail if the temperature went through a double and
    // lost its last zero.
    EXPECT_EQ(json::sample_json(sample),
              "{\"received\":\"2026-12-26T10:41:22.123Z\",\"run\":2,\"sample\":17,\"pressure_hpa\":1051.12,"
              "\"pressure_measured_hpa\":1013.28,\"temperature_c\":-0.50,\"status\":\"Oversembling on, Multimess\","
              "\"rom\":\"82060504030201A2\",\"port\":\"com3\"}");
    // What is not known is null, not a guess.
    following::SampleRecord unknown;
    unknown.pressure_text = "1.00";
    unknown.temperature_text = "2.00";
    // Left at their defaults, received, rom and port give null, while run and sample stay 0 and
    // the status stays an empty string. The derived pressure may go below zero: 1.00 - 37.84 =
    // -36.84.
    EXPECT_EQ(json::sample_json(unknown), "{\"received\":null,\"run\":0,\"sample\":0,\"pressure_hpa\":1.00,"
                                    "\"pressure_measured_hpa\":-36.84,\"temperature_c\":2.00,\"status\":\"\","
                                    "\"rom\":null,\"port\":null}");
}

TEST(JsonRecords, TheMeasuredPressureKeepsThePrintedDecimalsWithNoRoundingNoise) {
    // The result has as many decimals as the printed text: 1100 - 37.84 = 1062.16 goes out as
    // 1062, and 37.8 - 37.84 = -0.04 as 0.0 with no minus sign. A text that is no number, or an
    // empty one, gives an empty text.
    const std::pair<const char *, const char *> cases[] = {
        {"1051.12", "1013.28"}, {"37.84", "0.00"}, {"37.8", "0.0"}, {"1100", "1062"},
        {"0.00", "-37.84"},     {"1051.125", "1013.285"}, {"12,5", ""}, {"", ""}};
    for (const auto &[printed, measured] : cases) EXPECT_EQ(json::measured_pressure_text(printed), measured) << printed;
}

TEST(JsonRecords, AnEventsFieldsAreTypedByWhatTheyHold) {
    following::Event event;
    event.kind = following::EventKind::samples_missing;
    event.time = text::WallTime(std::chrono::milliseconds(1798281682123));
    // Values are added as text and go out in the order added, after kind and time. Here run and
    // first turn into numbers, while note stays a string and is escaped.
    event.add("run", "1").add("first", "40").add("note", "a \"quoted\" text");
    EXPECT_EQ(json::event_json(event), "{\"kind\":\"samples-missing\",\"time\":\"2026-12-26T10:41:22.123Z\",\"run\":1,"
                                 "\"first\":40,\"note\":\"a \\\"quoted\\\" text\"}");
    following::Event untimed;
    untimed.kind = following::EventKind::log_ended;
    untimed.add("time", "shadowing");  // would make a second "time" member
    // The event's own time wins even when it is unknown: the field of the same name is dropped,
    // and time stays null.
    EXPECT_EQ(json::event_json(untimed), "{\"kind\":\"log-ended\",\"time\":null}");

    // Each field as the events file shows it, and as JSON gives it.
    struct Case {
        const char *name;
        const char *value;
        const char *json;
    };
    // The field's name picks the type, and the value must then fit it. away, after and for are
    // durations, which gain the suffix _s and go out in seconds: 1h02m03s is 3600 + 120 + 3 =
    // 3723. An empty duration, time or count becomes null.
    const Case cases[] = {
        {"complete", "yes", "\"complete\":true"},
        {"complete", "no", "\"complete\":false"},
        {"away", "2m05s", "\"away_s\":125"},
        {"away", "1h02m03s", "\"away_s\":3723"},
        {"away", "0s", "\"away_s\":0"},
        {"away", "", "\"away_s\":null"},
        {"after", "45s", "\"after_s\":45"},
        {"for", "3m", "\"for_s\":180"},
        {"since", "2026-12-26T10:41:22.123Z", "\"since\":\"2026-12-26T10:41:22.123Z\""},
        {"started", "", "\"started\":null"},
        {"outage_2_lost", "2026-12-26T10:41:22.000Z", "\"outage_2_lost\":\"2026-12-26T10:41:22.000Z\""},
        {"outage_2_samples_lost", "5", "\"outage_2_samples_lost\":5"},
        {"outage_2_samples_lost", "", "\"outage_2_samples_lost\":null"},
        {"outage_2_reason", "Access Failed", "\"outage_2_reason\":\"Access Failed\""},
        {"pressure_adev_2min", "0.0123", "\"pressure_adev_2min\":0.0123"},
        {"missing_percent", "0.25", "\"missing_percent\":0.25"},
        {"received", "1999", "\"received\":1999"},
        // Texts stay texts even when they look like numbers: a ROM number of digits, a log named 2026.
        {"rom", "1234567890123456", "\"rom\":\"1234567890123456\""},
        {"log", "2026", "\"log\":\"2026\""},
        {"port", "com3", "\"port\":\"com3\""},
        {"figure", "0.35 hPa", "\"figure\":\"0.35 hPa\""},
        // A count that is not one is kept as its text rather than lost.
        {"count", "many", "\"count\":\"many\""},
    };
    for (const Case &c : cases) {
        following::Event one;
        one.kind = following::EventKind::run_ended;
        one.add(c.name, c.value);
        // With a single field and no time set, the expected object is fixed text around the case's
        // member, so a second or renamed member would fail too.
        EXPECT_EQ(json::event_json(one), std::string("{\"kind\":\"run-ended\",\"time\":null,") + c.json + "}")
            << c.name << "=" << c.value;
    }
}

// Records with every kind of byte and number a log can hold, as they have
// always gone out: what a reader of the JSON lines, the broker's messages
// and the discovery messages holds on to.
TEST(JsonRecords, KeepTheirBytesWhateverTheLogHolds) {
    following::SampleRecord tricky;
    tricky.run = 3;
    tricky.number = 1999;
    tricky.pressure_text = "1e5";
    tricky.temperature_text = "-0.50";
    tricky.status = "q\"b\\s/\x01\x08\x0C\x1F\x7F \xC2\xB0 \xF8 \xE2\x82 end";
    tricky.rom = "A2\xFF";
    tricky.port = "com\t3";
    EXPECT_EQ(json::sample_json(tricky),
              "{\"received\":null,\"run\":3,\"sample\":1999,\"pressure_hpa\":1e5,\"pressure_measured_hpa\":99962,"
              "\"temperature_c\":-0.50,"
              "\"status\":\"q\\\"b\\\\s/\\u0001\\u0008\\u000C\\u001F\\u007F \xC2\xB0 \\u00F8 \\u00E2\\u0082 end\","
              "\"rom\":\"A2\\u00FF\",\"port\":\"com\\t3\"}");
    following::SampleRecord odd;
    odd.pressure_text = "37.84";
    // The last character is the letter O, not a zero, so the text is no number and the temperature
    // goes out as null.
    odd.temperature_text = "21.5O";
    odd.status = "\xF0\x9F\x98\x80\xED\xA0\x80";
    EXPECT_EQ(json::sample_json(odd),
              "{\"received\":null,\"run\":0,\"sample\":0,\"pressure_hpa\":37.84,\"pressure_measured_hpa\":0.00,"
              "\"temperature_c\":null,\"status\":\"\xF0\x9F\x98\x80\\u00ED\\u00A0\\u0080\",\"rom\":null,\"port\":null}");

    following::Event lost;
    lost.kind = following::EventKind::adapter_lost;
    lost.time = text::WallTime(std::chrono::milliseconds(1798281682123));
    lost.add("port", "com3").add("run", "").add("sample", "17");
    // The length 24 is needed because the text holds a NUL before its final z; without it the
    // string would end there. The \x80 is a continuation byte with no lead byte and is escaped,
    // while the \xC3\xA9 right after it is valid and kept.
    lost.add("reason", std::string("Access \"Failed\"\r\n\\ \x80\xC3\xA9\x00z", 24));
    EXPECT_EQ(json::event_json(lost),
              "{\"kind\":\"adapter-lost\",\"time\":\"2026-12-26T10:41:22.123Z\",\"port\":\"com3\",\"run\":null,"
              "\"sample\":17,\"reason\":\"Access \\\"Failed\\\"\\r\\n\\\\ \\u0080\xC3\xA9\\u0000z\"}");
    following::Event ended;
    ended.kind = following::EventKind::run_ended;
    // A value of complete other than yes or no stays as its text. The mean and the percentage keep
    // their printed zeros, and -0.00 its sign.
    ended.add("run", "2").add("complete", "maybe").add("pressure_mean", "1050.10").add("missing_percent", "-0.00");
    ended.add("longest_gap_minutes", "2.0").add("pressure_adev_16min", "1.5e-05").add("away", "1m");
    ended.add("outage_1_lost", "").add("outage_1_reason", "\x7F");
    EXPECT_EQ(json::event_json(ended),
              "{\"kind\":\"run-ended\",\"time\":null,\"run\":2,\"complete\":\"maybe\",\"pressure_mean\":1050.10,"
              "\"missing_percent\":-0.00,\"longest_gap_minutes\":2.0,\"pressure_adev_16min\":1.5e-05,\"away_s\":60,"
              "\"outage_1_lost\":null,\"outage_1_reason\":\"\\u007F\"}");
}

// The discovery messages, with a prefix that needs escaping, as they have
// always gone out: the temperature's unit and the state's list of options.
TEST(JsonRecords, DiscoveryMessagesKeepTheirBytes) {
    publishing::MqttAddress address;
    address.host = "broker";
    address.prefix = "lab/b\xC3\xA9nch \"1\"";
    std::vector<publishing::MqttMessage> messages = publishing::discovery_messages(address, "ha");
    // The checks below index messages 1 and 4, so a shorter list has to end the test here.
    ASSERT_EQ(messages.size(), 5U);
    // The prefix as a JSON text holds it, and the device every entity names.
    const std::string bench = "lab/b\xC3\xA9nch \\\"1\\\"";
    // The identifier replaces each byte of the prefix that does not fit with one underscore: the
    // slash gives one, the two bytes of \xC3\xA9 two, the space and the quote two more, hence
    // lab_b__nch__1_. The name keeps the prefix itself, escaped. The two closing braces end the
    // device and the whole message, so this text must come last in each payload.
    const std::string device = "\"availability_topic\":\"" + bench + "/availability\",\"payload_available\":\"online\","
                               "\"payload_not_available\":\"offline\",\"device\":{\"identifiers\":"
                               "[\"sensortest_lab_b__nch__1_\"],\"name\":\"" + bench + "\",\"model\":\"sensortest bench\"}}";
    EXPECT_EQ(messages[1].topic, "ha/sensor/sensortest_lab_b__nch__1__temperature/config");
    EXPECT_EQ(messages[1].payload,
              "{\"name\":\"Temperature\",\"unique_id\":\"sensortest_lab_b__nch__1__temperature\","
              "\"object_id\":\"sensortest_lab_b__nch__1__temperature\",\"state_topic\":\"" + bench + "/sample\","
              "\"value_template\":\"{{ value_json.temperature_c }}\",\"unit_of_measurement\":\"\xC2\xB0" "C\","
              "\"device_class\":\"temperature\",\"state_class\":\"measurement\"," + device);
    EXPECT_EQ(messages[4].topic, "ha/sensor/sensortest_lab_b__nch__1__state/config");
    // Unlike the temperature, the state has no unit, value template or state class; its options
    // are a JSON array whose order is part of the bytes compared.
    EXPECT_EQ(messages[4].payload,
              "{\"name\":\"State\",\"unique_id\":\"sensortest_lab_b__nch__1__state\","
              "\"object_id\":\"sensortest_lab_b__nch__1__state\",\"state_topic\":\"" + bench + "/state\","
              "\"device_class\":\"enum\",\"options\":[\"waiting\",\"running\",\"stalled\",\"adapter-lost\",\"ended\"]," +
                  device);
}

}  // namespace
