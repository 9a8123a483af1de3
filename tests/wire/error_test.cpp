/*
 * Pins down how the error stack stores codes and how they are turned into text. Codes are raised
 * in a known order and then read back by popping or by printing, which also pops, so the order of
 * calls in a test is part of what it checks. Printed output is caught in a temporary file, or by
 * capturing standard output when no stream is given. The text lookup is tested by itself, as it
 * needs nothing but a code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/layer_fixture.h"
#include "wire/error.h"

namespace {

class ErrorStack : public ::testing::Test {
protected:
    // The stack outlives a single test, so codes left by an earlier one would otherwise turn up in
    // the pops.
    void SetUp() override { clear_error_stack(); }
};

// Asking for one more than was raised shows that the stack is empty, since a pop then gives 0.
std::vector<int> pops(int count) {
    std::vector<int> codes;
    for (int i = 0; i < count; i++) codes.push_back(error_pop());
    return codes;
}

TEST_F(ErrorStack, PopsReturnNewestFirstThenZero) {
    error_raise(23);
    error_raise(24);
    EXPECT_EQ(pops(3), (std::vector<int>{24, 23, 0}));
}

// The stack holds ten codes: raising 11 and 12 replaces 1 and 2, so ten pops run from 12 down to 3
// and the eleventh gives 0.
TEST_F(ErrorStack, TwelveRaisesOverwriteTheTwoOldest) {
    for (int code = 1; code <= 12; code++) error_raise(code);
    EXPECT_EQ(pops(11), (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 0}));
}

TEST_F(ErrorStack, PendingFollowsTheNewestEntry) {
    EXPECT_FALSE(error_pending());
    error_raise(23);
    EXPECT_TRUE(error_pending());
    error_clear();
    EXPECT_FALSE(error_pending());

    error_raise(23);
    error_pop();
    EXPECT_FALSE(error_pending()) << "the only code was popped";

    error_raise(23);
    error_raise(24);
    error_pop();
    EXPECT_TRUE(error_pending()) << "the position rests on 23";
}

// Clearing blanks the newest entry without stepping back, so the first pop gives 0 where 24 stood
// and the second still finds 23.
TEST_F(ErrorStack, ClearKeepsThePosition) {
    error_raise(23);
    error_raise(24);
    error_clear();
    EXPECT_EQ(pops(2), (std::vector<int>{0, 23}));
}

// What a print operation writes to a stream of its own: a file with a name
// no other test process uses (tmpfile's names can collide between processes
// on some runtimes), opened in binary mode so that nothing is translated.
std::string printed(void (*print)(FILE *)) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string path = (std::filesystem::temp_directory_path() / ("error-print-" + std::to_string(stamp))).string();
    FILE *stream = fopen(path.c_str(), "w+b");
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return "";
    }
    print(stream);
    // Room for the longest output expected; anything past 256 bytes would be cut off, and the
    // resize below trims the text to what was read.
    std::string text(256, '\0');
    // C requires a reposition between writing to a stream and reading from it, and reading has to
    // start at the beginning.
    rewind(stream);
    text.resize(fread(&text[0], 1, text.size(), stream));
    fclose(stream);
    std::remove(path.c_str());
    return text;
}

TEST_F(ErrorStack, PrintPopsOneCodeAndEndsInCarriageReturnLineFeed) {
    error_raise(23);
    error_raise(115);
    EXPECT_EQ(printed(error_print_to), "Error 115: Port number is outside (0,MAX_PORTNUM) interval\r\n");
    EXPECT_EQ(printed(error_print_to), "Error 23: Failed to acquire a necessary system resource\r\n");
    EXPECT_EQ(printed(error_print_to), "Error 0: No Error Was Set\r\n");
}

TEST_F(ErrorStack, PrintWithoutStreamGoesToStandardOutput) {
    error_raise(11);
    testing::internal::CaptureStdout();
    error_print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error 11: Data Block Too Large\r\n");
}

TEST(ErrorText, KnownCodesHaveTheirMessages) {
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "No Error Was Set"},
        {4, "Access Failed: Could not select device"},
        {11, "Data Block Too Large"},
        {13, "Program Pulse Failed"},
        {15, "Write Byte Failed"},
        {22, "CRC Failed"},
        {23, "Failed to acquire a necessary system resource"},
        {24, "Failed to initialize system resource"},
        {74, "Tring to read a write only file."},
        {115, "Port number is outside (0,MAX_PORTNUM) interval"},
        {123, "No adapter found at this port number"},
    };
    for (const auto &c : cases) EXPECT_STREQ(error_text(c.code), c.text) << "code " << c.code;
}

TEST(ErrorText, EveryCodeUpTo123HasAText) {
    for (int code = 0; code <= 123; code++) {
        EXPECT_STRNE(error_text(code), ERROR_TEXT_UNKNOWN) << "code " << code;
        EXPECT_GT(std::string(error_text(code)).size(), 0u) << "code " << code;
    }
}

// 124 is the first code past the last one with a text, and -1 covers the negative side. Each print
// pops the code just raised, so every round starts with an empty stack.
TEST_F(ErrorStack, CodesWithoutAMessageGetTheUnknownText) {
    for (int code : {124, 137, 149, 150, 1000, -1}) {
        EXPECT_STREQ(error_text(code), "Unknown error code") << "code " << code;
        error_raise(code);
        EXPECT_EQ(printed(error_print_to), "Error " + std::to_string(code) + ": Unknown error code\r\n");
    }
}

}  // namespace
