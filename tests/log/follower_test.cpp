// The follower's parts on log fragments: lines cut from a stream of bytes,
// durations, and the records and events the follower makes of the lines
// the program prints.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/log/log_fragments.h"
#include "tools/log/following/follower.h"
#include "tools/log/reading/line_reader.h"

namespace {

using namespace sensorlog;
using namespace logtest;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One call of the reader's callback, kept as values: the text without its line end, the line end
// as it stood (empty for a last line that had none), and whether the text was shortened to the
// limit.
struct Cut {
    std::string text;
    std::string ending;
    bool cut;
};

bool operator==(const Cut &a, const Cut &b) { return a.text == b.text && a.ending == b.ending && a.cut == b.cut; }
// The line end is printed as its length, since its characters would not show in a message: 2 is a
// carriage return with a line feed, 1 a line feed alone, 0 none.
void PrintTo(const Cut &c, std::ostream *out) { *out << '"' << c.text << "\" ending " << c.ending.size() << (c.cut ? " cut" : ""); }

// Feeds the pieces in order to one reader, so a line may span several of them. The views are
// copied into strings because the reader is gone when this returns. With end false, an unfinished
// last line is not asked for.
std::vector<Cut> lines_of(const std::vector<std::string> &feeds, std::size_t longest, bool end = true) {
    std::vector<Cut> lines;
    reading::LineReader reader([&](std::string_view text, std::string_view ending, bool cut) {
        lines.push_back({std::string(text), std::string(ending), cut});
    }, longest);
    for (const std::string &feed : feeds) reader.feed(feed);
    if (end) reader.end();
    return lines;
}

struct ReaderCase {
    const char *name;
    std::vector<std::string> feeds;
    std::vector<Cut> lines;
};

class LineReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(LineReaderCases, GivesEachLineOnceWithItsEnding) {
    EXPECT_EQ(lines_of(GetParam().feeds, 8), GetParam().lines);
}

// The limit is 8 in these cases. A carriage return at the end of a piece must wait for the next
// byte: "b\r" then "\ncd" gives one CRLF ending, while in "a\rb" it is part of the text. The line
// end does not count towards the limit, so 8 bytes and CRLF are not cut, but 9 bytes are. In the
// long case the line has 13 bytes over two pieces: 8 are kept, 5 are passed over, it still gets
// its own ending, and "ok" after it is read normally.
const std::vector<ReaderCase> READER_CASES = {
    {"lf_and_crlf", {"ab\ncd\r\n"}, {{"ab", "\n", false}, {"cd", "\r\n", false}}},
    {"split_anywhere", {"a", "b\r", "\ncd", "\n"}, {{"ab", "\r\n", false}, {"cd", "\n", false}}},
    {"last_line_without_end", {"ab\ncd"}, {{"ab", "\n", false}, {"cd", "", false}}},
    {"a_lone_cr_stays", {"a\rb\n"}, {{"a\rb", "\n", false}}},
    {"exactly_the_longest_with_crlf", {"12345678\r\n"}, {{"12345678", "\r\n", false}}},
    {"longer_is_cut_and_the_rest_passed_over", {"1234567890", "abc\nok\n"}, {{"12345678", "\n", true}, {"ok", "\n", false}}},
    {"one_byte_longer", {"123456789\r\n"}, {{"12345678", "\r\n", true}}},
    {"empty_lines", {"\n\r\n"}, {{"", "\n", false}, {"", "\r\n", false}}},
};

// The names end up in the test names, so they hold just letters, digits and underscores and must
// differ from one another.
INSTANTIATE_TEST_SUITE_P(Table, LineReaderCases, testing::ValuesIn(READER_CASES),
                         [](const testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

TEST(LineReader, HoldsNoMoreThanTheLongestLineOfAnEndlessOne) {
    std::vector<Cut> lines;
    // No limit is given, so the reader works with its default, the one that LONGEST_LINE is
    // compared with below.
    reading::LineReader reader([&](std::string_view text, std::string_view ending, bool cut) {
        lines.push_back({std::string(text), std::string(ending), cut});
    });
    std::string chunk(65536, 'x');
    for (int i = 0; i < 64; i++) {  // 4 MiB without a line end
        reader.feed(chunk);
        // The one byte above the limit leaves room for a carriage return, of which the reader
        // cannot yet tell whether it belongs to the line end. Checking after each piece shows that
        // memory stays bounded during the line, not just after it.
        ASSERT_LE(reader.pending(), reading::LONGEST_LINE + 1);
    }
    // The first line feed ends the 4 MiB line, which comes out once and cut. The next line must be
    // whole, so the passing over has to stop exactly there.
    reader.feed("\nnext\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), reading::LONGEST_LINE);
    EXPECT_TRUE(lines[0].cut);
    EXPECT_EQ(lines[1], (Cut{"next", "\n", false}));
}

TEST(Durations, TakeSecondsMinutesAndHours) {
    EXPECT_EQ(following::parse_duration("90s"), milliseconds(90000));
    EXPECT_EQ(following::parse_duration("5m"), milliseconds(300000));
    EXPECT_EQ(following::parse_duration("1h30m"), milliseconds(5400000));
    // In order: nothing, a number without a unit, a unit without a number, zero, an unknown unit,
    // a sign, units from small to large, a unit given twice, and a space inside.
    for (const char *wrong : {"", "5", "m", "0s", "5x", "-5s", "30m1h", "1m1m", "5 m"})
        EXPECT_FALSE(following::parse_duration(wrong)) << wrong;
    // Below an hour, seconds that are zero are left out: 180 s is 3m, but 125 s is 2m05s. Minutes
    // and seconds after a larger unit have two digits, so 3723 s, which is 3600 + 120 + 3, is
    // 1h02m03s.
    EXPECT_EQ(following::duration_text(milliseconds(45000)), "45s");
    EXPECT_EQ(following::duration_text(milliseconds(180000)), "3m");
    EXPECT_EQ(following::duration_text(milliseconds(125000)), "2m05s");
    EXPECT_EQ(following::duration_text(milliseconds(3723000)), "1h02m03s");
}

// Keeps what the follower hands its sinks.
struct Recorder : following::FollowSink {
    std::vector<following::SampleRecord> samples;
    std::vector<following::Event> events;
    std::vector<following::State> states;
    std::vector<following::LineRecord> lines;
    bool finished = false;

    void line(const following::LineRecord &line) override { lines.push_back(line); }
    void sample(const following::SampleRecord &sample) override { samples.push_back(sample); }
    void event(const following::Event &event) override {
        // This runs for each event that reaches the recorder, so a field that is not declared for
        // its kind fails whichever test brings the event about, even one that does not look at it.
        EXPECT_EQ(following::undeclared_fields(event), std::vector<std::string>{}) << following::event_line(event);
        events.push_back(event);
    }
    void state(following::State state) override { states.push_back(state); }
    void finish(text::WallTime) override { finished = true; }

    // The pointers lead into events. A later event may make the vector move its elements, so use
    // the result before feeding more lines, or copy the event out of it.
    std::vector<const following::Event *> of(following::EventKind kind) const {
        std::vector<const following::Event *> found;
        for (const following::Event &event : events)
            if (event.kind == kind) found.push_back(&event);
        return found;
    }
};

class FollowerTest : public testing::Test {
protected:
    FollowerTest() {
        auto sink = std::make_unique<Recorder>();
        // The plain pointer is taken before the recorder is moved into sinks, which owns it from
        // then on. It stays usable as long as sinks keeps the recorder.
        seen = sink.get();
        sinks.add(std::move(sink));
        // The stall time is 180 s. The stall tests below are worked out from this figure.
        follower = std::make_unique<following::Follower>(sinks, seconds(180), start);
        follower->following("run.log", start);
    }

    // Feeds text line by line, one line a minute from start on.
    void feed(const std::string &text, bool old = false) {
        // The clock moves on after a line is handed over, so when feed returns, now is one minute
        // later than the last line. That is why the tests write now - seconds(60) for the time of
        // that line.
        reading::LineReader reader([&](std::string_view line, std::string_view ending, bool cut) {
            follower->line(line, ending, cut, now, old);
            now += seconds(60);
        });
        reader.feed(text);
        // Each call has a reader of its own and ends it, so a line cannot span two calls, and a
        // last line without a line end is still handed over.
        reader.end();
    }

    // Sample i has the pressure 1050.10 plus i hundredths, starting over after 80 samples so that
    // two decimals are enough, and the temperature 21.00 plus the last digit of i in hundredths.
    // Sample 2 has 1050.12 and 21.02. The numbers in left_out get no line, which is how the tests
    // make gaps.
    std::string samples(int from, int to, const std::vector<int> &left_out = {}) {
        std::string text;
        for (int i = from; i <= to; i++)
            if (std::find(left_out.begin(), left_out.end(), i) == left_out.end())
                text += sample_line("1050." + std::to_string(10 + i % 80), "21.0" + std::to_string(i % 10), i,
                                    LOGGING_STATUS) + "\n";
        return text;
    }

    // Members are made in this order and destroyed in reverse. So now can copy start, and the
    // follower goes before the sinks it was made with.
    text::WallTime start = text::WallTime(seconds(1798281682));  // 2026-12-26T10:41:22Z
    text::WallTime now = start;
    following::FollowSinks sinks;
    Recorder *seen = nullptr;
    std::unique_ptr<following::Follower> follower;
};

// Lines of PREAMBLE.
constexpr std::size_t PREAMBLE_LINES = 20;

TEST_F(FollowerTest, ARunBeginsWithItsPortAndTheSensorOfTheListingBeforeIt) {
    feed(PREAMBLE + samples(0, 2));
    auto started = seen->of(following::EventKind::run_started);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->field("run"), "1");
    EXPECT_EQ(started[0]->field("port"), "com3");
    EXPECT_EQ(started[0]->field("rom"), "82060504030201A2");
    EXPECT_EQ(started[0]->field("first_sample"), "0");
    ASSERT_EQ(seen->samples.size(), 3u);
    const following::SampleRecord &last = seen->samples.back();
    EXPECT_EQ(last.run, 1);
    EXPECT_EQ(last.number, 2);
    EXPECT_EQ(last.rom, "82060504030201A2");
    EXPECT_EQ(last.port, "com3");
    EXPECT_EQ(last.status, "Oversembling on, Multimess, Continuously");
    EXPECT_EQ(last.pressure_text, "1050.12");
    // Lines are counted from 1 over the whole log: 20 of PREAMBLE and three samples. The first
    // came at start, so the 23rd came 22 minutes later, which gives 11:03:22.
    EXPECT_EQ(last.line, 23u);
    ASSERT_TRUE(last.received);
    EXPECT_EQ(text::iso_time(last.received), "2026-12-26T11:03:22.000Z");  // the 23rd line, a minute a line
}

TEST_F(FollowerTest, SkippedSamplesAreNamedWhenTheNextOneComes) {
    feed(PREAMBLE + samples(0, 9, {3, 4, 5, 8}));
    auto missing = seen->of(following::EventKind::samples_missing);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0]->field("first"), "3");
    EXPECT_EQ(missing[0]->field("last"), "5");
    EXPECT_EQ(missing[0]->field("count"), "3");
    EXPECT_EQ(missing[1]->field("first"), "8");
    // Named with the time of the sample that showed the gap.
    EXPECT_EQ(missing[0]->time, seen->samples[3].received);
}

// A sink that reads the follower's figures as an event reaches it finds
// the gap the event tells counted already, and a new run with none yet.
TEST_F(FollowerTest, TheFiguresCountAGapBeforeItsEventReachesASink) {
    // The pointer is empty until figures_from is called, and event uses it without a check. So the
    // test hands the figures over after adding the sink and before the first line is fed.
    struct FiguresReader : following::FollowSink {
        const following::FollowedRuns *figures = nullptr;
        std::vector<std::string> read;
        void figures_from(const following::FollowedRuns &runs) override { figures = &runs; }
        void event(const following::Event &event) override {
            if (event.kind != following::EventKind::run_started && event.kind != following::EventKind::samples_missing)
                return;
            read.push_back(std::string(following::event_name(event.kind)) + " in run " +
                           std::to_string(figures->missing_in_run()) + ", skipped " +
                           std::to_string(figures->skipped_total()));
        }
    };
    auto reader = std::make_unique<FiguresReader>();
    FiguresReader *figures = reader.get();
    sinks.add(std::move(reader));
    sinks.figures_from(follower->figures());
    // The first run is left at sample 9: the samples it never reached are
    // missing from it, but none of them was skipped.
    feed(PREAMBLE + samples(0, 9, {3, 4, 5, 8}) + "ow found on com3\n5666554433221128\n82060504030201A2\n" +
         samples(2, 4, {3}));
    // Run 1 lacks 3 to 5, then 8, so its own count goes to 3 and 4. The new run starts at 0 while
    // the skipped total stays at 4. Run 2 begins with sample 2, so 0 and 1 count as a gap of two,
    // and sample 3 makes it three: 4 + 2 + 1 is 7.
    const std::vector<std::string> expected = {
        "run-started in run 0, skipped 0",     "samples-missing in run 3, skipped 3",
        "samples-missing in run 4, skipped 4", "run-started in run 0, skipped 4",
        "samples-missing in run 2, skipped 6", "samples-missing in run 3, skipped 7",
    };
    EXPECT_EQ(figures->read, expected);
    // Run 1 received 6 of its 2000 samples and was ended by the next port line, so 1994 are
    // missing from it, though just 4 of them were skipped between samples.
    EXPECT_GT(follower->figures().missing_total(), follower->figures().skipped_total());
}

TEST_F(FollowerTest, TheAdapterLostAndBackWithHowLongItWasAwayAndTheSamplesInTheOutage) {
    std::string away;
    for (int i = 0; i < 300; i++) away += "ERROR com3\n";  // one line a minute here: 300 minutes
    feed(PREAMBLE + samples(0, 1) + away + "ow found on com3\n5666554433221128\n82060504030201A2\n" + samples(0, 0));
    auto lost = seen->of(following::EventKind::adapter_lost);
    auto back = seen->of(following::EventKind::adapter_back);
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(lost[0]->field("port"), "com3");
    EXPECT_EQ(back[0]->field("away"), "5h00m00s");
    EXPECT_EQ(back[0]->field("error_lines"), "300");
    EXPECT_EQ(back[0]->field("samples_in_outage"), "300");
    // The run the program left is over, and the state went through "adapter-lost".
    EXPECT_EQ(seen->of(following::EventKind::run_ended).size(), 1u);
    EXPECT_NE(std::find(seen->states.begin(), seen->states.end(), following::State::adapter_lost), seen->states.end());
    // The sample after the adapter came back opens a new run, so the state is running again at the
    // end.
    EXPECT_EQ(follower->current_state(), following::State::running);
}

TEST_F(FollowerTest, AnOutageInsideARunIsNamedFromTheProgramsLinesAndIsNoStall) {
    feed(PREAMBLE + samples(0, 16) + not_read_line(17) + "\n");
    ASSERT_EQ(seen->of(following::EventKind::adapter_lost).size(), 1u);
    // A copy, not a pointer: the feeds below add events, and pointers from of() may not survive
    // that. The time and reason of the loss are still needed at the end.
    const following::Event lost = *seen->of(following::EventKind::adapter_lost)[0];
    EXPECT_EQ(following::event_line(lost), text::iso_time(now - seconds(60)) + " adapter-lost port=com3 run=1 sample=17 reason=\"" +
                                    NOT_SELECTED + "\"");
    EXPECT_EQ(follower->current_state(), following::State::adapter_lost);
    // No sample is due while the program cannot read them: its silence is no stall.
    follower->idle(now + seconds(3600));
    EXPECT_TRUE(seen->of(following::EventKind::stalled).empty());
    EXPECT_EQ(follower->current_state(), following::State::adapter_lost);

    // feed has already moved the clock one minute past the loss. Four more minutes make the five
    // that away shows below.
    now += seconds(240);  // five minutes after the loss
    feed(read_again_line(22, 5) + "\n" + samples(22, 23) +
         "sensortest: cannot write to standard output: No space left on device\n" + samples(24, 24) +
         "ow found on com3\n");
    auto back = seen->of(following::EventKind::adapter_back);
    ASSERT_EQ(back.size(), 1u);
    // The second feed has six lines: the one that says reading works again, samples 22, 23 and 24,
    // the write error, and the port line. The first of them therefore came six minutes before now.
    // Samples 17 to 21 are the five lost.
    EXPECT_EQ(following::event_line(*back[0]), text::iso_time(now - seconds(6 * 60)) +
                                        " adapter-back port=com3 run=1 sample=22 away=5m samples_in_outage=5");
    EXPECT_EQ(seen->of(following::EventKind::samples_missing)[0]->field("count"), "5");
    // The program's own lines are kept, but they are neither samples nor the end of the run.
    EXPECT_EQ(seen->samples.size(), 17u + 3u);
    // The index counts from 0: after the 20 lines of PREAMBLE and the 17 samples comes the line
    // that reports the loss.
    EXPECT_EQ(seen->lines[PREAMBLE_LINES + 17].text, not_read_line(17));
    auto ended = seen->of(following::EventKind::run_ended);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]->field("first_sample"), "0");
    EXPECT_EQ(ended[0]->field("last_sample"), "24");
    // The fields of an outage carry its number within the run, counted from 1, so several can
    // stand side by side in one event.
    EXPECT_EQ(ended[0]->field("outages"), "1");
    EXPECT_EQ(ended[0]->field("outage_1_lost"), text::iso_time(*lost.time));
    EXPECT_EQ(ended[0]->field("outage_1_back"), text::iso_time(*back[0]->time));
    EXPECT_EQ(ended[0]->field("outage_1_from_sample"), "17");
    EXPECT_EQ(ended[0]->field("outage_1_samples_lost"), "5");
    EXPECT_EQ(ended[0]->field("outage_1_reason"), NOT_SELECTED);
    follower->end(now);
    EXPECT_EQ(seen->of(following::EventKind::log_ended)[0]->field("outages"), "1");
    EXPECT_EQ(follower->current_state(), following::State::ended);
}

// No sample has been received when the loss is reported, yet the loss must not stay without a run:
// it opens run 1 itself. The first sample received is 3, and 0 to 2 are the three lost.
TEST_F(FollowerTest, AnOutageFromTheRunsFirstSampleBelongsToThatRun) {
    feed(PREAMBLE + not_read_line(0) + "\n" + read_again_line(3, 3) + "\n" + samples(3, 5) + "ow found on com3\n");
    auto lost = seen->of(following::EventKind::adapter_lost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0]->field("run"), "1");
    EXPECT_EQ(lost[0]->field("sample"), "0");
    auto ended = seen->of(following::EventKind::run_ended);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]->field("first_sample"), "3");
    EXPECT_EQ(ended[0]->field("outage_1_from_sample"), "0");
    EXPECT_EQ(ended[0]->field("outage_1_samples_lost"), "3");
    // The run began with its first line, the one that said sample 0 was not read.
    EXPECT_EQ(ended[0]->field("started"), text::iso_time(*lost[0]->time));
}

TEST_F(FollowerTest, AnOutageAtTheEndOfARunGoesOnUntilTheAdapterIsFoundAgain) {
    std::string away;
    for (int i = 0; i < 5; i++) away += "ERROR com3\n";
    feed(PREAMBLE + samples(1980, 1989) + not_read_line(1990) + "\n" + away +
         "ow found on com3\n5666554433221128\n82060504030201A2\n" + samples(0, 0));
    auto ended = seen->of(following::EventKind::run_ended);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]->field("outage_1_samples_lost"), "10");  // 1990 to 1999
    // The run is over before the adapter is found again, so its record has no time for the return.
    // The adapter-back event brings that later.
    EXPECT_EQ(ended[0]->field("outage_1_back"), "");
    // One outage, from the line in the run to the adapter found again.
    auto lost = seen->of(following::EventKind::adapter_lost);
    ASSERT_EQ(lost.size(), 1u);
    auto back = seen->of(following::EventKind::adapter_back);
    ASSERT_EQ(back.size(), 1u);
    // Six lines lie between the loss and the port line: the report itself and five ERROR lines.
    // Just those five count as error lines, while the time starts with the report, hence 6m.
    EXPECT_EQ(back[0]->field("away"), "6m");
    EXPECT_EQ(back[0]->field("error_lines"), "5");
    EXPECT_EQ(follower->current_state(), following::State::running);
}

TEST_F(FollowerTest, SamplesNotReadAtTheEndOfARunAreNoOutageOnceTheNextDeviceIsHandled) {
    // The sensor left the bus, the adapter did not: the next device's ROM line
    // comes. The program gave no reason, so the record names none.
    feed(PREAMBLE + samples(0, 3) + "sensortest: com3: sample 4 was not read\n35000000000001A2\n" + samples(0, 1));
    auto ended = seen->of(following::EventKind::run_ended);
    ASSERT_EQ(ended.size(), 1u);
    // The outage lasts to the end of the run, so samples 4 to 1999 are lost, which is 1996.
    EXPECT_EQ(ended[0]->field("outage_1_samples_lost"), "1996");
    // This field stands last, so nothing follows it that would claim a reason.
    EXPECT_EQ(ended[0]->fields.back().name, "outage_1_samples_lost");
    EXPECT_EQ(seen->of(following::EventKind::run_started)[1]->field("rom"), "35000000000001A2");
    EXPECT_EQ(seen->of(following::EventKind::adapter_lost).size(), 1u);
    // No adapter-back event comes, as the adapter was there all along. The state must still leave
    // adapter-lost once the next device gives samples.
    EXPECT_TRUE(seen->of(following::EventKind::adapter_back).empty());
    EXPECT_EQ(follower->current_state(), following::State::running);
}

// The search tries ports one after the other and prints such lines for those it cannot open. No
// run is open at that time, so there is no adapter to lose.
TEST_F(FollowerTest, ErrorLinesOfThePortSearchAreNoOutage) {
    feed("ERROR com1\nERROR com2\n" + PREAMBLE);
    EXPECT_TRUE(seen->of(following::EventKind::adapter_lost).empty());
}

TEST_F(FollowerTest, ARunEndsWithItsFigures) {
    feed(PREAMBLE + samples(0, 4, {2}) + "ow found on com3\n");
    auto ended = seen->of(following::EventKind::run_ended);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]->field("complete"), "yes");
    EXPECT_EQ(ended[0]->field("received"), "4");
    EXPECT_EQ(ended[0]->field("missing"), "1996");  // sample 2, and 5 to 1999 that never came
    // Samples 0, 1, 3 and 4 have the pressures 1050.10, .11, .13 and .14, with the mean 1050.12.
    // Their temperatures 21.00, .01, .03 and .04 have the mean 21.02. Sample 2 is absent from
    // both.
    EXPECT_EQ(ended[0]->field("pressure_lowest"), "1050.10");
    EXPECT_EQ(ended[0]->field("pressure_highest"), "1050.14");
    EXPECT_EQ(ended[0]->field("pressure_mean"), "1050.12");
    EXPECT_EQ(ended[0]->field("temperature_mean"), "21.02");
}

TEST_F(FollowerTest, TheEndOfTheLogEndsTheOpenRunAndSumsUp) {
    feed(PREAMBLE + samples(0, 4, {2}));
    follower->end(now);
    auto ended = seen->of(following::EventKind::run_ended);
    ASSERT_EQ(ended.size(), 1u);
    // The samples are those of the test above, but no port line follows. The end of the log does
    // not show that the run was finished, so just the skipped sample 2 counts as missing.
    EXPECT_EQ(ended[0]->field("complete"), "no");
    EXPECT_EQ(ended[0]->field("missing"), "1");
    auto summary = seen->of(following::EventKind::log_ended);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]->field("runs"), "1");
    EXPECT_EQ(summary[0]->field("samples"), "4");
    EXPECT_EQ(summary[0]->field("missing"), "1");
    EXPECT_EQ(seen->states.back(), following::State::ended);
    EXPECT_TRUE(seen->finished);
}

TEST_F(FollowerTest, NoLineForLongerThanTheStallTimeIsAStallAndLinesAgainEndIt) {
    feed(PREAMBLE + samples(0, 0));
    // The last line came a minute before now, so the silence is 160 s here, still under the limit
    // of 180 s. The next call makes it 260 s and brings the stall, and the one after that must not
    // report it again.
    follower->idle(now + seconds(100));
    EXPECT_TRUE(seen->of(following::EventKind::stalled).empty());
    follower->idle(now + seconds(200));
    follower->idle(now + seconds(300));
    auto stalled = seen->of(following::EventKind::stalled);
    ASSERT_EQ(stalled.size(), 1u);  // said once
    EXPECT_EQ(stalled[0]->field("since"), text::iso_time(now - seconds(60)));
    // The event gives the stall time of 180 s, not the 260 s that had passed when idle was called.
    EXPECT_EQ(stalled[0]->field("for"), "3m");
    EXPECT_EQ(follower->current_state(), following::State::stalled);
    now += seconds(400);
    feed(samples(1, 1));
    auto again = seen->of(following::EventKind::lines_again);
    ASSERT_EQ(again.size(), 1u);
    // The 400 s added to the clock and the minute since the last line make 460 s, which is 7m40s.
    EXPECT_EQ(again[0]->field("after"), "7m40s");  // from the last line, a minute before now
    EXPECT_EQ(follower->current_state(), following::State::running);
}

TEST_F(FollowerTest, OldLinesHaveNoTimeAndNeitherHaveTheirEvents) {
    feed(PREAMBLE + samples(0, 3, {1}), true);
    ASSERT_EQ(seen->samples.size(), 3u);
    EXPECT_FALSE(seen->samples[0].received);
    EXPECT_FALSE(seen->lines[0].received);
    EXPECT_FALSE(seen->of(following::EventKind::samples_missing)[0]->time);
    // Without the old mark the next line has a time again, within the same run: old and new lines
    // may follow each other.
    feed(samples(4, 4));
    EXPECT_TRUE(seen->samples.back().received);
}

TEST_F(FollowerTest, ACutLineIsNamedAndIsNoSample) {
    // A reader with a limit of 20 bytes, so an ordinary sample line is already too long. The cut
    // flag goes to the follower with the shortened text, which must not be taken for a sample.
    reading::LineReader reader([&](std::string_view line, std::string_view ending, bool cut) {
        follower->line(line, ending, cut, now, false);
    }, 20);
    reader.feed(sample_line("1050.10", "21.00", 0, LOGGING_STATUS) + "\n");
    auto cut = seen->of(following::EventKind::line_cut);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0]->field("line"), "1");
    EXPECT_EQ(cut[0]->field("length_kept"), "20");
    EXPECT_TRUE(seen->samples.empty());
}

TEST_F(FollowerTest, AFileReadAgainFromItsStartCountsItsLinesAnew) {
    feed(PREAMBLE + samples(0, 5));
    follower->restart(following::EventKind::log_truncated, now);
    feed(PREAMBLE + samples(0, 1));
    EXPECT_EQ(seen->of(following::EventKind::log_truncated).size(), 1u);
    // Line numbers start again with the file: 20 of PREAMBLE and two samples make 22. Run numbers
    // go on, so the samples read again belong to run 2 and cannot be confused with those of run 1.
    EXPECT_EQ(seen->samples.back().line, 22u);
    EXPECT_EQ(seen->samples.back().run, 2);
    // The restart ends the open run, and nothing showed that the run had been finished.
    EXPECT_EQ(seen->of(following::EventKind::run_ended)[0]->field("complete"), "no");
}

TEST(EventLine, GivesTheTimeTheNameAndTheFieldsInOrder) {
    following::Event event;
    event.kind = following::EventKind::stalled;
    event.time = text::WallTime(milliseconds(1798281682123));
    event.add("since", "10:41:22").add("note", "a \"b\"");
    // A value with a space or a quote is put in quotes, with the inner quotes escaped. A plain
    // value such as 10:41:22 stays as it is.
    EXPECT_EQ(following::event_line(event), "2026-12-26T10:41:22.123Z stalled since=10:41:22 note=\"a \\\"b\\\"\"");
    event.time.reset();
    event.fields.clear();
    // A dash takes the place of an unknown time, so the event's name is still the second word of
    // the line.
    EXPECT_EQ(following::event_line(event), "- stalled");
}

}  // namespace
