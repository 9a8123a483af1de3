// The page of a followed log as a browser shows it (headless Chromium): the
// state as it changes, the run and sample, the outage and the missing
// samples with their times, and the picture inside the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/log/browser.h"
#include "tests/log/follow_runner.h"
#include "tests/log/log_fragments.h"
#include "tests/log/png_reader.h"
#include "tests/log/tool_runner.h"
#include "tools/log/picture/script.h"
#include "tools/log/text/run_colour.h"

namespace {

using namespace logtest;

std::string samples(int from, int to, int left_out = -1) {
    std::string text;
    for (int i = from; i <= to; i++)
        if (i != left_out) text += sample_line("1050." + std::to_string(10 + i % 80), "21.00", i, LOGGING_STATUS) + "\n";
    return text;
}

int pixels_near(const Image &image, const Rgb &colour) {
    int count = 0;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const Rgb &p = image.at(x, y);
            if (std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b) <= 30) count++;
        }
    return count;
}

TEST(FollowPage, ABrowserShowsTheStateTheRunAndTheEventsAsTheyChange) {
    ASSERT_NE(chromium_path(), "") << "Chromium is needed: apt-get install chromium";
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log";
    std::string page = dir + "/out/index.html";
    write_file(log, "");
    Following tool({"--follow", "--out", dir + "/out", "--stall", "2s", log});
    ASSERT_TRUE(tool.err_has(" following "));

    // The page as it was while the run went: a slow browser may start after
    // the two quiet seconds that make it "stalled".
    append_file(log, PREAMBLE + samples(0, 6, 4));
    std::string running = text_once_holding(page, "<td>6</td>");
    ASSERT_NE(running, "");
    std::string seen = dir + "/out/seen.html";
    write_file(seen, running);
    std::string dom = page_dom(seen);
    EXPECT_NE(dom.find("id=\"state\""), std::string::npos) << dom.substr(0, 300);
    EXPECT_NE(dom.find(">running<"), std::string::npos);
    EXPECT_NE(dom.find("6 of 1999"), std::string::npos);
    EXPECT_NE(dom.find("82060504030201A2 on com3"), std::string::npos);
    EXPECT_NE(dom.find("run 1: sample 4"), std::string::npos);
    EXPECT_NE(dom.find("http-equiv=\"refresh\" content=\"60\""), std::string::npos);

    append_file(log, "ERROR com3\nERROR com3\n");
    std::string lost = text_once_holding(page, ">adapter-lost<");
    ASSERT_NE(lost, "");
    write_file(seen, lost);
    dom = page_dom(seen);
    EXPECT_NE(dom.find("adapter lost on com3"), std::string::npos);
    EXPECT_NE(dom.find("run 1 ended: 6 received, 1994 missing"), std::string::npos);

    ASSERT_TRUE(file_holds(page, ">stalled<"));
    EXPECT_NE(page_dom(page).find("no line since "), std::string::npos);

    append_file(log, "ow found on com3\n82060504030201A2\n" + samples(0, 30));
    ASSERT_TRUE(tool.out_has(",2,30,30,"));
    ASSERT_EQ(tool.stop(), 0);
    dom = page_dom(page);
    EXPECT_NE(dom.find(">ended<"), std::string::npos);
    EXPECT_NE(dom.find("adapter back on com3 after "), std::string::npos);
    EXPECT_NE(dom.find("lines again after "), std::string::npos);
    EXPECT_NE(dom.find("30 of 1999"), std::string::npos);

    // Seen: the state's badge and both runs' lines in the picture inside the page.
    std::string shot = dir + "/page.png";
    ASSERT_TRUE(page_screenshot(page, shot, 1280, 2200));
    Image image = decode_png(read_file(shot));
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.width, 1280);
    EXPECT_GT(pixels_near(image, parse_colour("#495057")), 200);  // the "ended" badge
    for (int run : {1, 2}) EXPECT_GT(pixels_near(image, parse_colour(sensorlog::text::run_colour(run))), 50) << run;
}

}  // namespace
