// The parser against a table of log fragments and the rows they must give.
#include "tools/log/reading/parser.h"

#include <gtest/gtest.h>

#include "tools/log/reading/line_reader.h"
#include "tools/log/reading/lines.h"

#include <string>
#include <vector>

#include "tests/log/log_fragments.h"

namespace {

using namespace logtest;
using sensorlog::reading::Log;
using sensorlog::reading::parse_log;

// A sample as the table expects it. Pressure and temperature are kept as text, so that a lost or
// added decimal shows up as a difference, which a comparison of doubles would miss.
struct Row {
    int run;
    int number;
    std::string pressure;
    std::string temperature;
    std::string status;
};

// Needed by the comparison of whole row vectors in the test; a field added to Row must be added
// here too, or differences in it pass unnoticed.
bool operator==(const Row &a, const Row &b) {
    return a.run == b.run && a.number == b.number && a.pressure == b.pressure && a.temperature == b.temperature &&
           a.status == b.status;
}

// Lets GoogleTest print a row readably when the vectors differ.
std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << "{run " << row.run << ", (" << row.number << "), " << row.pressure << ", " << row.temperature
               << ", \"" << row.status << "\"}";
}

// One log text and all that parse_log must give for it. A log without logging samples has no runs,
// so its rows and its missing counts are both empty.
struct Fragment {
    const char *name;
    std::string text;
    std::vector<Row> rows;
    // One entry for each run, so the length of the list also checks how many runs were found. A
    // run that is over lacks every number up to 1999 that never came; the run still open at the
    // end of the log lacks only the gaps before its last sample.
    std::vector<size_t> missing_per_run;  // how many samples each run lacks
    std::vector<size_t> skipped_lines;    // line numbers reported as skipped
};

// The printed form ends in a comma and a space before the pressure; the parsed field in LS_FIELD
// has lost them. Both must stand above FRAGMENTS, whose initialisation reads them.
const std::string LS = LOGGING_STATUS;
const std::string LS_FIELD = "Oversembling on, Multimess, Continuously";

// Line numbers in the fragments after PREAMBLE start at 21.
constexpr size_t AFTER_PREAMBLE = 21;

const std::vector<Fragment> FRAGMENTS = {
    {"samples after the one-shot report",
     PREAMBLE + sample_line("1051.12", "21.58", 0, LS) + "\n" + sample_line("1051.20", "21.60", 1, LS) + "\n",
     {{1, 0, "1051.12", "21.58", LS_FIELD}, {1, 1, "1051.20", "21.60", LS_FIELD}},
     {0},
     {}},
    {"two runs, the second after a pass over the network",
     PREAMBLE + sample_line("1051.12", "21.58", 0, LS) + "\n" + sample_line("1051.13", "21.59", 1, LS) +
         "\now found on com3\n5666554433221128\n82060504030201A2\n" + sample_line("1049.00", "20.00", 0, LS) + "\n" +
         sample_line("1049.01", "20.01", 1, LS) + "\n",
     {{1, 0, "1051.12", "21.58", LS_FIELD},
      {1, 1, "1051.13", "21.59", LS_FIELD},
      {2, 0, "1049.00", "20.00", LS_FIELD},
      {2, 1, "1049.01", "20.01", LS_FIELD}},
     {1998, 0},  // the first run is over: samples 2 to 1999 never came
     {}},
    {"a (0) starts a new run even with no pass line before it",
     sample_line("1.00", "2.00", 0) + "\n" + sample_line("1.01", "2.01", 1) + "\n" + sample_line("1.02", "2.02", 0) +
         "\n",
     {{1, 0, "1.00", "2.00", ""}, {1, 1, "1.01", "2.01", ""}, {2, 0, "1.02", "2.02", ""}},
     {1998, 0},
     {}},
    {"a run whose first sample never came starts at the number after the pass",
     sample_line("1.00", "2.00", 0) + "\now found on com3\n" + sample_line("1.02", "2.02", 1) + "\n",
     {{1, 0, "1.00", "2.00", ""}, {2, 1, "1.02", "2.02", ""}},
     {1999, 1},
     {}},
    {"a missing sample is counted, not filled in",
     sample_line("1.00", "2.00", 0) + "\n" + sample_line("1.01", "2.01", 1) + "\n" + sample_line("1.03", "2.03", 3) +
         "\n",
     {{1, 0, "1.00", "2.00", ""}, {1, 1, "1.01", "2.01", ""}, {1, 3, "1.03", "2.03", ""}},
     {1},
     {}},
    {"CRC errors and a measurement in progress between samples",
     sample_line("1.00", "2.00", 0, LS) + "\nCRC_ERROR\nCRC_ERROR\n" + sample_line("1.01", "2.01", 1, LS) +
         "\nMeasurement in progress\n" +
         sample_line("1.02", "2.02", 2, LS + "Measurement in Progress, ") + "\n",
     {{1, 0, "1.00", "2.00", LS_FIELD},
      {1, 1, "1.01", "2.01", LS_FIELD},
      {1, 2, "1.02", "2.02", LS_FIELD + ", Measurement in Progress"}},
     {0},
     {}},
    {"status texts, any of them in bit order, as one field",
     sample_line("1.00", "2.00", 0, "Continuously, ") + "\n" +
         sample_line("1.01", "2.01", 1, "Oversembling on, Continuously, ") + "\n" +
         sample_line("1.02", "2.02", 2, "Multimess, Measurement in Progress, ") + "\n" +
         sample_line("1.03", "2.03", 3, "Continuously, Multimess, ") + "\n",  // out of order: not printed so
     {{1, 0, "1.00", "2.00", "Continuously"},
      {1, 1, "1.01", "2.01", "Oversembling on, Continuously"},
      {1, 2, "1.02", "2.02", "Multimess, Measurement in Progress"}},
     {0},
     {4}},
    {"negative values and large numbers",
     sample_line("-0.05", "-10.00", 1998) + "\n" + sample_line("1234567.89", "-0.10", 1999) + "\n",
     {{1, 1998, "-0.05", "-10.00", ""}, {1, 1999, "1234567.89", "-0.10", ""}},
     {1998},
     {}},
    {"a line cut off at the end is skipped",
     PREAMBLE + sample_line("1051.12", "21.58", 0, LS) + "\n" + LS + "1051.1",
     {{1, 0, "1051.12", "21.58", LS_FIELD}},
     {0},
     {AFTER_PREAMBLE + 1}},
    {"a line cut off before its sample number is skipped",
     sample_line("1.00", "2.00", 0) + "\n1.01 hPa, 2.01 " + UTF8_DEGREE + "C  (1",
     {{1, 0, "1.00", "2.00", ""}},
     {0},
     {2}},
    {"a line cut off right after the unit is skipped, not taken for the one-shot report",
     sample_line("1.00", "2.00", 0) + "\n1.01 hPa, 2.01 " + UTF8_DEGREE + "C",
     {{1, 0, "1.00", "2.00", ""}},
     {0},
     {2}},
    {"a whole last sample without its line end is read",
     sample_line("1.00", "2.00", 0) + "\n" + sample_line("1.01", "2.01", 1),
     {{1, 0, "1.00", "2.00", ""}, {1, 1, "1.01", "2.01", ""}},
     {0},
     {}},
    {"CR LF line ends and the CP437 degree byte",
     "ERROR com1\r\now found on com3\r\n82060504030201A2\r\n" + sample_line("1051.12", "21.58", 0, LS, CP437_DEGREE) +
         "\r\n" + sample_line("1051.13", "21.59", 1, LS, CP437_DEGREE) + "\r\n",
     {{1, 0, "1051.12", "21.58", LS_FIELD}, {1, 1, "1051.13", "21.59", LS_FIELD}},
     {0},
     {}},
    {"a CP437 line cut off between CR and LF is read",
     sample_line("1.00", "2.00", 0, "", CP437_DEGREE) + "\r",
     {{1, 0, "1.00", "2.00", ""}},
     {0},
     {}},
    {"malformed logging lines are skipped with their line numbers",
     sample_line("1.00", "2.00", 0) + "\n" +
         "1.01 hPa, 2.01 C  (1)\n" +                          // 2: no degree sign
         "1.0 hPa, 2.01 " + UTF8_DEGREE + "C  (1)\n" +        // 3: one decimal
         sample_line("1.01", "2.01", 2000) + "\n" +           // 4: beyond a run
         "1.01 hPa, 2.01 " + UTF8_DEGREE + "C  (01)\n" +      // 5: not how the number prints
         sample_line("1.01", "2.01", 1) + " extra\n" +        // 6: text after it
         "1.01 hPa, 2.01 \xC3\xB8" "C  (1)\n" +               // 7: another degree-like sign
         "Oversembling on 1.01 hPa, 2.01 " + UTF8_DEGREE + "C  (1)\n" +  // 8: a status text cut short
         sample_line("1.02", "2.02", 2) + "\n",
     {{1, 0, "1.00", "2.00", ""}, {1, 2, "1.02", "2.02", ""}},
     {1},
     {2, 3, 4, 5, 6, 7, 8}},
    {"the program's standard-error lines stay out of the table, are no unread lines and end no run",
     sample_line("1.00", "2.00", 0) + "\n" + not_read_line(1) + "\n" + read_again_line(3, 2) + "\n" +
         "sensortest: cannot write to standard output: No space left on device\n" +
         "sensortest: standard output can be written again; 2 lines were lost\n" + sample_line("1.03", "2.03", 3) +
         "\n" + "sensortest: com3: sample 4 was not read\n",  // no reason given
     {{1, 0, "1.00", "2.00", ""}, {1, 3, "1.03", "2.03", ""}},
     {2},
     {}},
    {"a log of passes with no logging sample",
     PREAMBLE + "ow found on com3\n5666554433221128\n",
     {},
     {},
     {}},
    {"a log with no adapter",
     "ERROR com1\nERROR com2\nERROR com20\n",
     {},
     {},
     {}},
};

// GoogleTest calls this to print the parameter of a failing test; the name is enough to find the
// entry, and the whole log text would bury the message.
void PrintTo(const Fragment &fragment, std::ostream *out) { *out << fragment.name; }

class LogFragment : public testing::TestWithParam<Fragment> {};

TEST_P(LogFragment, GivesItsRowsMissingCountsAndSkippedLines) {
    const Fragment &fragment = GetParam();
    Log log = parse_log(fragment.text);

    std::vector<Row> rows;
    // The text members are compared here, not the numeric ones, which have a test of their own
    // below.
    for (const auto &sample : log.samples)
        rows.push_back({sample.run, sample.number, sample.pressure_text, sample.temperature_text, sample.status});
    EXPECT_EQ(rows, fragment.rows);

    std::vector<size_t> missing;
    // Only the number of missing samples is compared here; which ones they are is checked in
    // NamesTheMissingSamplesOfEachRun.
    for (const auto &run : log.runs) missing.push_back(run.missing.size());
    EXPECT_EQ(missing, fragment.missing_per_run);

    std::vector<size_t> skipped;
    // Line numbers count from 1 over the whole log text, lines without samples included.
    for (const auto &line : log.skipped) skipped.push_back(line.line);
    EXPECT_EQ(skipped, fragment.skipped_lines);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so every other
// character becomes an underscore. The cast keeps isalnum defined for characters with a negative
// value.
std::string fragment_name(const testing::TestParamInfo<Fragment> &info) {
    std::string name;
    for (const char *c = info.param.name; *c; c++) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, LogFragment, testing::ValuesIn(FRAGMENTS), fragment_name);

TEST(LogParser, EachRunNamesTheDeviceWhoseRomLineCameLastBeforeItAndItsPort) {
    // Two sensors: the first of the listing gets the one-shot report, the
    // second the first pass's run; the next pass logs both.
    std::string log = "ERROR com1\now found on com3\n6C000000000002A2\n987.65 hPa, 30.00 " + UTF8_DEGREE + "C\nac1 408\n" +
                      "35000000000001A2\n" + sample_line("1.00", "2.00", 0) + "\now found on com4\n6C000000000002A2\n" +
                      "CRC_ERROR\n" + sample_line("1.00", "2.00", 0) + "\n35000000000001A2\n" + not_read_line(0) + "\n" +
                      read_again_line(1, 1) + "\n" + sample_line("1.00", "2.00", 1) + "\n";
    // The third run starts with sample 1 right after a sample 0, so by number alone it would
    // continue the second run. The ROM line between them is what separates the two; the
    // standard-error lines that follow it end no run and leave the device as it was.
    Log parsed = parse_log(log);
    // The runs are indexed below, so a wrong count must stop the test here.
    ASSERT_EQ(parsed.runs.size(), 3u);
    EXPECT_EQ(parsed.runs[0].rom, "35000000000001A2");
    EXPECT_EQ(parsed.runs[0].port, "com3");
    EXPECT_EQ(parsed.runs[1].rom, "6C000000000002A2");
    EXPECT_EQ(parsed.runs[1].port, "com4");
    EXPECT_EQ(parsed.runs[2].rom, "35000000000001A2");
    // The one-shot report, the ac1 line, the CRC error and the standard-error lines are all known
    // lines that hold no logging sample, so none is reported as skipped.
    EXPECT_TRUE(parsed.skipped.empty());
    // A run before any listing names neither.
    Log bare = parse_log(sample_line("1.00", "2.00", 0) + "\n");
    // Unknown device and port are empty texts, and the run itself is still read.
    EXPECT_EQ(bare.runs[0].rom, "");
    EXPECT_EQ(bare.runs[0].port, "");
}

TEST(LogParser, ReadsTheProgramsOutageLines) {
    auto lost = sensorlog::reading::outage_line(not_read_line(17));
    // The result is dereferenced from here on, so a line that was not recognised must end the test
    // first.
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->lost);
    EXPECT_EQ(lost->port, "com3");
    EXPECT_EQ(lost->sample, 17);
    EXPECT_EQ(lost->reason, NOT_SELECTED);
    auto back = sensorlog::reading::outage_line(read_again_line(22, 1));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->lost);
    EXPECT_EQ(back->sample, 22);
    // One lost sample prints "was lost" and several print "were lost"; this line and the next
    // cover both wordings.
    EXPECT_EQ(back->samples_lost, 1);
    EXPECT_EQ(sensorlog::reading::outage_line(read_again_line(22, 5))->samples_lost, 5);
    // The whole line has to match. Sample 2000 lies beyond a run's 0 to 1999, "was read" is
    // another wording, "today" is text after the end, the output error names no port or sample,
    // and the last one lacks the program's name in front.
    for (const char *not_one : {"sensortest: com3: sample 2000 was not read: x", "sensortest: com3: sample 17 was read",
                                "sensortest: com3: samples are read again from sample 22; 5 were lost today",
                                "sensortest: cannot write to standard output: Broken pipe", "com3: sample 1 was not read"})
        EXPECT_FALSE(sensorlog::reading::outage_line(not_one)) << not_one;
}

TEST(LogParser, NamesTheMissingSamplesOfEachRun) {
    // The pass line in the middle ends the first run, which holds samples 2 and 5; the log simply
    // stops during the second, which holds 0 and 3.
    Log log = parse_log(sample_line("1.00", "2.00", 2) + "\n" + sample_line("1.00", "2.00", 5) + "\n" +
                        "ow found on com3\n" + sample_line("1.00", "2.00", 0) + "\n" +
                        sample_line("1.00", "2.00", 3) + "\n");
    ASSERT_EQ(log.runs.size(), 2u);
    // The first run is over, so every number after its last sample was due.
    std::vector<int> first_missing = {0, 1, 3, 4};
    // After its last sample, 5, the finished run also lacks 6 to 1999, which makes 4 + 1994 = 1998
    // missing samples in all.
    for (int n = 6; n < sensorlog::reading::SAMPLES_PER_RUN; n++) first_missing.push_back(n);
    EXPECT_EQ(log.runs[0].missing, first_missing);
    EXPECT_TRUE(log.runs[0].finished);
    // The log ends during the second: only the numbers before its last sample count.
    EXPECT_EQ(log.runs[1].missing, (std::vector<int>{1, 2}));
    EXPECT_FALSE(log.runs[1].finished);
    EXPECT_EQ(log.runs[1].first_sample, 0);
    EXPECT_EQ(log.runs[1].last_sample, 3);
    // This counts the samples read, not the span from first to last: 0 and 3 make two, although
    // the span covers four numbers.
    EXPECT_EQ(log.runs[1].samples, 2);
}

TEST(LogParser, ReadsValuesAsNumbersAndMarksTheCutOffLine) {
    // The first line ends in CR LF and has the one-byte degree sign; the second stops in the
    // middle of the pressure with no line end at all.
    Log log = parse_log(sample_line("1051.12", "-3.40", 7, "", CP437_DEGREE) + "\r\n1051.1");
    ASSERT_EQ(log.samples.size(), 1u);
    EXPECT_DOUBLE_EQ(log.samples[0].pressure, 1051.12);
    EXPECT_DOUBLE_EQ(log.samples[0].temperature, -3.40);
    EXPECT_EQ(log.samples[0].line, 1u);
    ASSERT_EQ(log.skipped.size(), 1u);
    // The flag tells a log that stopped in the middle of a line from a whole line the parser does
    // not know; both land in the same list.
    EXPECT_TRUE(log.skipped[0].cut_off);
    EXPECT_EQ(log.skipped[0].text, "1051.1");
}

}  // namespace

// What a LogReader tells, in the order it tells it.
class Told : public sensorlog::reading::LogReceiver {
public:
    // Run and sample number are written as run/number, so a sample put into the wrong run changes
    // the text.
    void sample(const sensorlog::reading::Sample &sample, const sensorlog::reading::Run &run) override {
        told.push_back("sample " + std::to_string(run.number) + "/" + std::to_string(sample.number) + " " +
                       sample.pressure_text + " " + sample.temperature_text + " \"" + sample.status + "\"");
    }
    // The missing samples are counted when the run is told as ended. The suffix marks a run that
    // only the end of the log closed and whose later samples are therefore not counted.
    void run_ended(const sensorlog::reading::Run &run) override {
        told.push_back("ended " + std::to_string(run.number) + ", " + std::to_string(run.missing.size()) +
                       " missing" + (run.finished ? "" : ", the log ends"));
    }
    // The text stands in quotes so that a carriage return left at its end belongs visibly to the
    // line.
    void skipped(const sensorlog::reading::SkippedLine &line) override {
        told.push_back("skipped " + std::to_string(line.line) + " \"" + line.text + "\"" + (line.cut_off ? " cut off" : ""));
    }
    // All three callbacks append to this one list, so comparing it checks their order as well as
    // their content.
    std::vector<std::string> told;
};

// What a LogReader tells of log, handed to it in pieces of piece bytes as a
// saved log is read.
std::vector<std::string> told_in_pieces(const std::string &log, std::size_t piece) {
    // The reader reports to told, and the line reader's callback holds a reference to the reader,
    // so the three are declared in this order and destroyed in the reverse one.
    Told told;
    sensorlog::reading::LogReader reader(told);
    sensorlog::reading::LineReader lines(
        [&reader](std::string_view text, std::string_view ending, bool /*cut*/) { reader.line(text, ending); });
    // The last piece may be shorter, since substr stops at the end of the log. piece must be above
    // zero, or the loop would never move on.
    for (std::size_t at = 0; at < log.size(); at += piece) lines.feed(std::string_view(log).substr(at, piece));
    // The line reader is ended first, so that a last line without its line end still reaches the
    // reader; only then may the reader close the run that is open.
    lines.end();
    reader.end();
    return told.told;
}

TEST(LogReader, TellsEachRunOnceItEndsBeforeTheNextRunsFirstSample) {
    // Sample 1 after sample 2 goes backwards and so starts run 2 with no pass line before it. Run
    // 1 then holds 0 and 2 and lacks 1998 samples; run 2 holds only sample 1 and lacks 1999.
    std::string log = sample_line("1.00", "2.00", 0) + "\n" + sample_line("1.00", "2.00", 2) + "\nx\n" +
                      sample_line("1.00", "2.00", 1) + "\now found on com3\n" + sample_line("1.00", "2.00", 0) + "\n";
    // The unread line is told as it comes, so it stands before the end of run 1, which is known
    // only once the next sample arrives. Likewise each end comes before the first sample of the
    // run after it.
    EXPECT_EQ(told_in_pieces(log, log.size()),
              (std::vector<std::string>{"sample 1/0 1.00 2.00 \"\"", "sample 1/2 1.00 2.00 \"\"", "skipped 3 \"x\"",
                                        "ended 1, 1998 missing", "sample 2/1 1.00 2.00 \"\"", "ended 2, 1999 missing",
                                        "sample 3/0 1.00 2.00 \"\"", "ended 3, 0 missing, the log ends"}));
}

TEST(LogReader, ALogInPiecesOfAnySizeIsReadAsTheWholeLog) {
    // CR LF line ends, whose CR and LF may come in different pieces, a line
    // ending in two CRs, and a last line cut off after its CR.
    std::string log = PREAMBLE;
    for (int i = 0; i < 30; i++) log += sample_line("1051.0" + std::to_string(i % 10), "21.50", i, LS) + "\r\n";
    log += "not a line\r\r\nCRC_ERROR\r\n" + sample_line("1051.00", "21.50", 3) + "\r\n1051.1\r";
    std::vector<std::string> whole = told_in_pieces(log, log.size());
    // Thirty samples, one skipped line, the end of run 1, the sample of run 2, the cut-off line
    // and the end of run 2 make 35. A wrong count stops the test before the list is indexed.
    ASSERT_EQ(whole.size(), 30u + 1 + 2 + 2) << testing::PrintToString(whole);
    // The line that is not one the program prints comes before the sample that ends the run.
    EXPECT_EQ(whole[30], "skipped 51 \"not a line\r\"");
    // Sample 3 after sample 29 starts a new run, so the first one holds 30 of its 2000 samples and
    // lacks 1970.
    EXPECT_EQ(whole[31], "ended 1, 1970 missing");
    EXPECT_EQ(whole[32], "sample 2/3 1051.00 21.50 \"\"");
    EXPECT_EQ(whole[33], "skipped 54 \"1051.1\" cut off");
    // Pieces of one byte part every CR from its LF, and the other sizes cut the lines at changing
    // places; each must tell exactly what the log in one piece told.
    for (std::size_t piece : {1u, 2u, 7u, 64u}) EXPECT_EQ(told_in_pieces(log, piece), whole) << piece;
}
