// What waits for the broker in an output folder's log.txt: the lines read
// back from any line's start make the messages the whole log made from
// there on (the run's number, sensor and gaps known from the lines before),
// each marked with the end of its line; the kept position is read back
// only when log.txt reaches it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/log/log_fragments.h"
#include "tests/log/tool_runner.h"
#include "tools/log/publishing/mqtt_backlog.h"

namespace {

using namespace sensorlog;
using namespace logtest;
using publishing::LogBacklog;
using publishing::MqttMessage;

// Two runs, the first with a gap, as the follower stamps them in log.txt.
std::string stamped_log(std::vector<long long> &line_ends) {
    std::string text = PREAMBLE;
    for (int i = 0; i < 6; i++)
        if (i != 3) text += sample_line("1051.1" + std::to_string(i), "21.58", i, LOGGING_STATUS) + "\n";
    text += "ow found on com3\n5666554433221128\n82060504030201A2\n";
    for (int i = 0; i < 3; i++) text += sample_line("1049.0" + std::to_string(i), "20.00", i, LOGGING_STATUS) + "\n";
    std::string stamped;
    int second = 0;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        // Ten minutes without a line before the last: a stall, as the stamps tell it.
        if (text.find('\n', end + 1) == std::string::npos) second += 600;
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2027-01-04T07:%02d:%02d.000Z\t", 20 + second / 60, second % 60);
        stamped += stamp + text.substr(start, end - start + 1);
        line_ends.push_back(static_cast<long long>(stamped.size()));
        second++;
    }
    return stamped;
}

publishing::MqttAddress address() {
    return *publishing::parse_mqtt_url("mqtt://127.0.0.1/lab/bench");
}

std::unique_ptr<LogBacklog> open_backlog(const std::string &dir, const std::string &limits = "") {
    auto opened = LogBacklog::open(dir, address(), std::chrono::minutes(3), limits);
    EXPECT_TRUE(opened) << (opened ? "" : opened.reason());
    return opened ? std::move(*opened) : nullptr;
}

std::vector<MqttMessage> read_all(LogBacklog &backlog) {
    auto read = backlog.read(100000);
    EXPECT_TRUE(read) << (read ? "" : read.reason());
    return read ? *read : std::vector<MqttMessage>();
}

TEST(MqttBacklog, LinesReadBackFromAnyLineMakeTheMessagesTheWholeLogMadeFromThere) {
    std::string dir = scratch_dir();
    std::vector<long long> line_ends;
    write_file(dir + "/log.txt", stamped_log(line_ends));
    // The first run, with its gap, misses a limit as the follower checks it.
    write_file(dir + "/limits.toml", "[run]\nlongest_gap_samples_max = 0\n");
    auto backlog = open_backlog(dir, dir + "/limits.toml");
    ASSERT_TRUE(backlog);
    EXPECT_EQ(backlog->size(), line_ends.back());
    EXPECT_FALSE(backlog->kept());
    std::vector<MqttMessage> whole = read_all(*backlog);
    EXPECT_EQ(backlog->at(), line_ends.back());
    std::size_t samples = 0;
    for (const MqttMessage &message : whole) samples += message.topic == "lab/bench/sample";
    EXPECT_EQ(samples, 8u);
    std::vector<std::string> events;
    for (const MqttMessage &message : whole)
        if (message.topic == "lab/bench/event") events.push_back(message.payload.substr(0, message.payload.find(',')));
    const std::vector<std::string> expected_events = {
        R"({"kind":"run-started")", R"({"kind":"samples-missing")", R"({"kind":"run-ended")",
        R"({"kind":"limit-failed")", R"({"kind":"run-started")", R"({"kind":"stalled")",
        R"({"kind":"lines-again")"};
    EXPECT_EQ(events, expected_events);
    // The run's missing samples, retained, as the backlog's own follower counts
    // them: each run starts with none, and the first one's gap counts.
    std::vector<std::string> missing;
    for (const MqttMessage &message : whole)
        if (message.topic == "lab/bench/missing") {
            EXPECT_TRUE(message.retain);
            missing.push_back(message.payload);
        }
    EXPECT_EQ(missing, (std::vector<std::string>{"0", "1", "0"}));
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.back().mark, line_ends.back());
    // The second run's samples know their run, sensor and port from the lines before.
    EXPECT_NE(whole.back().payload.find("\"run\":2"), std::string::npos) << whole.back().payload;
    EXPECT_NE(whole.back().payload.find("\"rom\":\"82060504030201A2\""), std::string::npos) << whole.back().payload;

    for (std::size_t line = 0; line < line_ends.size(); line++) {
        SCOPED_TRACE("from the end of line " + std::to_string(line + 1));
        std::vector<MqttMessage> expected;
        for (const MqttMessage &message : whole)
            if (message.mark > line_ends[line]) expected.push_back(message);
        ASSERT_TRUE(backlog->start_at(line_ends[line]));
        std::vector<MqttMessage> read = read_all(*backlog);
        ASSERT_EQ(read.size(), expected.size());
        for (std::size_t i = 0; i < read.size(); i++) {
            EXPECT_EQ(read[i].topic, expected[i].topic);
            EXPECT_EQ(read[i].payload, expected[i].payload);
            EXPECT_EQ(read[i].mark, expected[i].mark);
        }
    }
}

TEST(MqttBacklog, TheKeptPositionIsWrittenWholeAndReadBackOnlyWithinLogTxt) {
    std::string dir = scratch_dir();
    std::vector<long long> line_ends;
    write_file(dir + "/log.txt", stamped_log(line_ends));
    {
        auto backlog = open_backlog(dir);
        ASSERT_TRUE(backlog);
        ASSERT_TRUE(backlog->keep(line_ends[4], true));
    }
    EXPECT_EQ(read_file(dir + "/mqtt-position"), "log.txt " + std::to_string(line_ends[4]) + "\n");
    auto again = open_backlog(dir);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kept(), line_ends[4]);

    struct Case {
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"log.txt " + std::to_string(line_ends.back()), true},
        {"log.txt " + std::to_string(line_ends.back() + 1), false},  // a log.txt made afresh, shorter
        {"log.txt -1", false},
        {"offset 12", false},
        {"", false},
    };
    for (const Case &c : cases) {
        write_file(dir + "/mqtt-position", c.text + "\n");
        auto backlog = open_backlog(dir);
        ASSERT_TRUE(backlog);
        EXPECT_EQ(backlog->kept().has_value(), c.kept) << c.text;
    }
}

}  // namespace
