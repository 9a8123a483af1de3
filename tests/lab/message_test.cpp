// The collector's reading of what a bench publishes: the follower's samples
// and events with every field a text, and typed; topics that are not a
// bench's; payloads that are not whole.
#include <gtest/gtest.h>

#include "tools/lab/lab_message.h"

namespace {

using sensorlab::read_message;
using sensorlab::Topic;

// The first topic level that read_message() is told to expect; a topic that begins otherwise is
// refused, as the last row of the refusal table checks.
const std::string PREFIX = "lab";

TEST(LabMessage, ASampleIsReadInTheFollowersTextFormAndTypedForm) {
    struct Case {
        const char *form;
        const char *payload;
        double measured;
    };
    const Case cases[] = {
        {"as published today",
         R"({"received":"2027-01-04T05:49:31.087Z","run":1,"sample":17,"pressure_hpa":1051.12,"temperature_c":21.58,)"
         R"("status":"Oversembling on, Multimess, Continuously","rom":"82060504030201A2","port":"com3"})",
         1051.12 - 37.84},
        {"numbers as texts",
         R"({"received":"2027-01-04T05:49:31.087Z","run":"1","sample":"17","pressure_hpa":"1051.12",)"
         R"("temperature_c":"21.58","status":"Oversembling on, Multimess, Continuously","rom":"82060504030201A2",)"
         R"("port":"com3"})",
         1051.12 - 37.84},
        {"typed, with the measured pressure",
         R"({"received":"2027-01-04T05:49:31.087Z","run":1,"sample":17,"pressure_hpa":1051.12,)"
         R"("pressure_measured_hpa":1013.28,"temperature_c":21.58,"status":"Oversembling on, Multimess, Continuously",)"
         R"("rom":"82060504030201A2","port":"com3"})",
         1013.28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        auto message = read_message(PREFIX, "lab/bench-1/sample", c.payload);
        // Stops at a refused payload, since the lines below read through the result; the reason is
        // printed with the failure.
        ASSERT_TRUE(message) << message.reason();
        EXPECT_EQ(message->bench, "bench-1");
        EXPECT_EQ(message->topic, Topic::sample);
        EXPECT_EQ(message->sample.run, 1);
        EXPECT_EQ(message->sample.sample, 17);
        EXPECT_DOUBLE_EQ(message->sample.pressure_hpa, 1051.12);
        // Compared with a tolerance because 1051.12 - 37.84 in doubles need not give the same bits
        // as the literal 1013.28.
        EXPECT_NEAR(message->sample.pressure_measured_hpa, c.measured, 1e-9);
        EXPECT_DOUBLE_EQ(message->sample.temperature_c, 21.58);
        EXPECT_EQ(message->sample.sensor, "82060504030201A2");
        EXPECT_EQ(message->sample.port, "com3");
        EXPECT_EQ(message->sample.received, "2027-01-04T05:49:31.087Z");
    }
}

TEST(LabMessage, AnEventKeepsItsOtherMembersInOrderAndTheirValuesInEitherForm) {
    auto text = read_message(PREFIX, "lab/b/event",
                             R"({"kind":"run-ended","time":null,"run":"2","received":"1990","complete":"yes"})");
    ASSERT_TRUE(text) << text.reason();
    EXPECT_EQ(text->event.kind, "run-ended");
    // A null time reads as an empty text and does not refuse the event.
    EXPECT_EQ(text->event.time, "");
    // kind and time have members of their own and are left out here. The rest keep their order and
    // their quotes: run stays "2" and is not turned into a number.
    EXPECT_EQ(text->event.fields, R"({"run":"2","received":"1990","complete":"yes"})");
    auto typed = read_message(PREFIX, "lab/b/event",
                              R"({"kind":"run-ended","time":"2027-01-04T05:49:31.093Z","run":2,"received":1990,)"
                              R"("complete":true})");
    ASSERT_TRUE(typed) << typed.reason();
    // Both results go through the same checks, so field_integer() must give 2 for "2" and for 2
    // alike.
    for (const auto *message : {&*text, &*typed}) {
        EXPECT_EQ(sensorlab::field_integer(message->event.fields, "run"), 2);
        EXPECT_EQ(sensorlab::field_integer(message->event.fields, "received"), 1990);
    }
    EXPECT_EQ(sensorlab::field_text(typed->event.fields, "complete"), "true");
}

// These payloads are plain words, not JSON, and the state's is handed on as it came.
TEST(LabMessage, StateAndAvailabilityAreTheirText) {
    auto state = read_message(PREFIX, "lab/bench-2/state", "adapter lost");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->topic, Topic::state);
    EXPECT_EQ(state->text, "adapter lost");
    auto availability = read_message(PREFIX, "lab/bench-2/availability", "online");
    ASSERT_TRUE(availability);
    EXPECT_EQ(availability->topic, Topic::availability);
}

TEST(LabMessage, WhatIsNotWholeIsRefusedWithItsReason) {
    struct Case {
        const char *topic;
        const char *payload;
        const char *reason;
    };
    // A sample number of "x" counts as absent, while a rom given as a number is refused for its
    // type. State is plain text, yet an empty one is refused. The last three rows carry a valid
    // JSON object, so the topic alone is at fault: a level too many, an unknown last level,
    // another prefix.
    const Case cases[] = {
        {"lab/b/sample", R"({"run":1,"sample":17,"pressure_hpa":1051.1)", "not a JSON object"},
        {"lab/b/sample", R"([1,2])", "not a JSON object"},
        {"lab/b/sample", R"({"run":1,"sample":17,"temperature_c":21.5})", "without"},
        {"lab/b/sample", R"({"run":1,"sample":"x","pressure_hpa":1,"temperature_c":2})", "without"},
        {"lab/b/sample", R"({"run":1,"sample":1,"pressure_hpa":1,"temperature_c":2,"rom":5})", "not a text"},
        {"lab/b/event", R"({"time":"2027-01-04T05:49:31.093Z"})", "without its kind"},
        {"lab/b/event", "\xff\xfe", "not a JSON object"},
        {"lab/b/state", "", "one short line"},
        {"lab/b/c/sample", "{}", "not a bench's topic"},
        {"lab/b/other", "{}", "not a bench's topic"},
        {"elsewhere/b/sample", "{}", "not a bench's topic"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
        auto message = read_message(PREFIX, c.topic, c.payload);
        ASSERT_FALSE(message);
        // The reason is matched as a fragment, so the wording around it may change.
        EXPECT_NE(message.reason().find(c.reason), std::string::npos) << message.reason();
    }
}

}  // namespace
