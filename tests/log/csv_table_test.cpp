// The CSV table printed for a log.
#include "tools/log/reading/table.h"

#include <gtest/gtest.h>

#include "tests/log/log_fragments.h"

namespace {

using namespace logtest;

// The log joins three samples numbered 0, 2 and 0 with a line that is no sample. That line gives
// no row, the skipped number 1 isn't filled in, and the count starting from 0 again is printed as
// run 2. The last status loses its trailing comma and space, so it holds no comma and goes
// unquoted.
TEST(CsvTable, HasOneRowPerSampleWithTheStatusTextsQuotedAsOneField) {
    sensorlog::reading::Log log = sensorlog::reading::parse_log(PREAMBLE + sample_line("1051.12", "21.58", 0, LOGGING_STATUS) + "\n" +
                                              sample_line("1051.20", "-0.40", 2) + "\now found on com3\n" +
                                              sample_line("1049.00", "20.00", 0, "Continuously, ") + "\n");
    EXPECT_EQ(sensorlog::reading::csv_table(log),
              "run,sample,minute,pressure_hpa,temperature_c,status\n"
              "1,0,0,1051.12,21.58,\"Oversembling on, Multimess, Continuously\"\n"
              "1,2,2,1051.20,-0.40,\n"
              "2,0,0,1049.00,20.00,Continuously\n");
}

TEST(CsvTable, OfALogWithoutSamplesIsTheHeaderAlone) {
    EXPECT_EQ(sensorlog::reading::csv_table(sensorlog::reading::parse_log(PREAMBLE)),
              "run,sample,minute,pressure_hpa,temperature_c,status\n");
}

TEST(CsvTable, QuotesFieldsThatNeedIt) {
    EXPECT_EQ(sensorlog::reading::csv_field("plain"), "plain");
    EXPECT_EQ(sensorlog::reading::csv_field("a, b"), "\"a, b\"");
    // Quotes inside the field are doubled before the whole is wrapped, so 7 characters become 11.
    EXPECT_EQ(sensorlog::reading::csv_field("say \"x\""), "\"say \"\"x\"\"\"");
}

}  // namespace
