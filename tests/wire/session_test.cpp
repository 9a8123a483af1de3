/*
 * Covers the life of a session, from parsing the port text through start, set-up and close, and
 * then the addressing calls made on an open one. Slots are numbered from 0 and hold the driver's
 * handle, with 0 meaning free. An opening finds its slot, works out port and type, starts the
 * session and sets it up; a failure on the way pushes a code and leaves the slot free. The tests
 * read this order from the recorded driver calls. The last parsed port and type are shared by all
 * slots and outlive a failed opening.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/layer_fixture.h"
#include "wire/session.h"

namespace {

using Calls = std::vector<std::string>;

class Sessions : public LayerTest {};

TEST_F(Sessions, OpeningStartsAndSetsUpTheSessionInTheLowestFreeSlot) {
    EXPECT_EQ(session_open_string("{1,5}"), 0);
    EXPECT_EQ(driver.take_calls(), (Calls{"TMExtendedStartSession(1,5,null)", "TMSetup(0x150)"}));
    EXPECT_EQ(session_handle(0), 0x150);

    EXPECT_EQ(session_open_string("{12,5}"), 1);
    EXPECT_EQ(driver.take_calls(), (Calls{"TMExtendedStartSession(12,5,null)", "TMSetup(0x250)"}));

    // Closing makes two driver calls, TMClose before TMEndSession, and both need the handle, which
    // reads as 0 afterwards.
    session_close(0);
    EXPECT_EQ(driver.take_calls(), (Calls{"TMClose(0x150)", "TMEndSession(0x150)"}));
    EXPECT_EQ(session_handle(0), 0);
    EXPECT_EQ(session_open_string("{3,5}"), 0) << "the freed slot is used again";
}

TEST_F(Sessions, TheSeventeenthOpeningFindsNoSlot) {
    // Fills every slot; since the lowest free one is taken, the returned numbers run in step with
    // i.
    for (int i = 0; i < MAX_PORTNUM; i++) ASSERT_EQ(session_open_string("{1,5}"), i);
    driver.take_calls();
    EXPECT_EQ(session_open_string("{7,5}"), -1);
    EXPECT_TRUE(driver.take_calls().empty()) << "the driver is not asked";
    EXPECT_EQ(pop_codes(), (std::vector<int>{115}));
}

TEST_F(Sessions, FailedOpeningsPushTheirCodeAndLeaveTheSlotFree) {
    // A start result of 0 or below means there is no session, so nothing is set up or closed. Once
    // a handle exists, a set-up answer other than 1 must close and end the session, or the driver
    // would keep it open.
    const struct {
        const char *name;
        int start_result;
        int setup_result;
        Calls calls;
        int code;
    } cases[] = {
        {"handle 0", 0, 1, {"TMExtendedStartSession(3,5,null)"}, 23},
        {"negative handle", -7, 1, {"TMExtendedStartSession(3,5,null)"}, 23},
        {"set-up refused",
         0x350,
         0,
         {"TMExtendedStartSession(3,5,null)", "TMSetup(0x350)", "TMClose(0x350)", "TMEndSession(0x350)"},
         24},
        {"set-up answers 2",
         0x350,
         2,
         {"TMExtendedStartSession(3,5,null)", "TMSetup(0x350)", "TMClose(0x350)", "TMEndSession(0x350)"},
         24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake::Driver driver;
        driver.script("TMExtendedStartSession", {c.start_result});
        driver.script("TMSetup", {c.setup_result});
        EXPECT_EQ(session_open_string("{3,5}"), -1);
        EXPECT_EQ(driver.take_calls(), c.calls);
        EXPECT_EQ(pop_codes(), (std::vector<int>{c.code}));
        // The next row relies on this as well, because it opens into slot 0 again.
        EXPECT_EQ(session_handle(0), 0);
    }
}

TEST_F(Sessions, PortStringsAreCutAsTheDriverExpects) {
    // Text that is not a number counts as 0 and does not stop the opening. In "{1,0000000005}" the
    // type begins at position 3, so its 5 stands at position 12 and is kept; one more zero moves
    // it to 13. Kept to 16 bits, 70000 becomes 4464 and 999999999999 becomes 4095.
    const struct {
        const char *text;
        int port;
        int type;
    } cases[] = {
        {"{1,5}", 1, 5},
        {"{12,5}", 12, 5},
        {"{20,5}", 20, 5},
        {"{1,0000000005}", 1, 5},     // copying stops at position 12 ...
        {"{1,00000000005}", 1, 0},    // ... so the 5 is cut off here
        {"{000000000001,5}", 1, 5},   // the type still gets its one character
        {"{15}", 15, 0},              // no ",": the type text is empty
        {"{1,5", 1, 5},               // no "}": the text ends at the terminator
        {"{", 0, 0},
        {"", 0, 0},
        {"{x,y}", 0, 0},
        {"{-3,5}", -3, 5},
        {"{70000,5}", 70000 - 65536, 5},  // kept to 16 bits
        {"{999999999999,5}", 999999999999 % 65536, 5},  // read in 64 bits on every build, then kept to 16
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fake::Driver driver;
        ASSERT_EQ(session_open_string(c.text), 0);
        std::string expected =
            "TMExtendedStartSession(" + std::to_string(c.port) + "," + std::to_string(c.type) + ",null)";
        EXPECT_EQ(driver.take_calls().at(0), expected);
        // Frees slot 0, which the next row expects to be given.
        session_close(0);
    }
}

TEST_F(Sessions, TheParseReadsNothingPastTheString) {
    // Each string sits at the very end of a page-sized buffer, so a read past
    // its terminator would leave the buffer (and is caught by the sanitizers).
    for (const char *text : {"", "{", "{1", "{1,", "{15}", "{000000000001,", "{0000000000001234"}) {
        SCOPED_TRACE(text);
        static char buffer[64];
        size_t length = strlen(text);
        // Leaves room for the text and its terminator only: "{15}" has length 4 and starts at
        // offset 59, which puts the terminator at 63, the last byte.
        char *end = buffer + sizeof buffer - length - 1;
        memcpy(end, text, length + 1);
        fake::Driver driver;
        ASSERT_EQ(session_open_string(end), 0);
        session_close(0);
    }
}

TEST_F(Sessions, TheRememberedPortAndTypeFollowTheLastParse) {
    // Both openings fail after their text has been parsed, one at the start and one at set-up, so
    // each still replaces the remembered values.
    driver.script("TMExtendedStartSession", {0});
    EXPECT_EQ(session_open_string("{9,6}"), -1);  // fails with 23
    driver.script("TMSetup", {0});
    EXPECT_EQ(session_open_string("{8,4}"), -1);  // fails with 24
    driver.take_calls();
    // A null text means the remembered port and type, here 8 and 4 from an opening that failed.
    EXPECT_EQ(session_open_string(nullptr), 0);
    EXPECT_EQ(driver.take_calls().at(0), "TMExtendedStartSession(8,4,null)");

    // An opening refused for want of a slot parses nothing.
    for (int i = 1; i < MAX_PORTNUM; i++) ASSERT_EQ(session_open_string(nullptr), i);
    // With all slots taken, this text must not replace the remembered 8 and 4; the opening after
    // session_close(3) proves it.
    EXPECT_EQ(session_open_string("{2,5}"), -1);
    session_close(3);
    driver.take_calls();
    EXPECT_EQ(session_open_string(nullptr), 3);
    EXPECT_EQ(driver.take_calls().at(0), "TMExtendedStartSession(8,4,null)");
    // Codes come off the stack latest first, so the list runs against the order of the failures.
    EXPECT_EQ(pop_codes(), (std::vector<int>{115, 24, 23}));
}

TEST_F(Sessions, OpeningByNumberUsesTheDriversDefaultType) {
    // The text "11" replaces only the default port 4; the type 6 is kept. Unlike the port strings
    // above, it has no braces.
    driver.script("TMReadDefaultPort.port", {4});
    driver.script("TMReadDefaultPort.type", {6});
    EXPECT_TRUE(session_open_number(5, "11"));
    EXPECT_EQ(driver.take_calls(), (Calls{"TMReadDefaultPort()", "TMExtendedStartSession(11,6,null)", "TMSetup(0x150)"}));
    EXPECT_EQ(session_handle(5), 0x150);
    EXPECT_EQ(session_open_string("{1,5}"), 0) << "slot 5 is taken, slot 0 is not";

    driver.script("TMReadDefaultPort.port", {4});
    EXPECT_TRUE(session_open_number(6, nullptr));
    // The record still holds the opening of slot 0, so with only the start calls picked out, index
    // 0 is that one and index 1 is this. The scripted type 6 is used up, which is why the fake's
    // usual 5 appears.
    EXPECT_EQ(driver.take_calls(std::vector<std::string>{"TMExtendedStartSession"}).at(1),
              "TMExtendedStartSession(4,5,null)")
        << "a null text keeps the driver's default port";
}

TEST_F(Sessions, OpeningByNumberRefusesBadAndBusySlots) {
    ASSERT_EQ(session_open_string("{1,5}"), 0);
    driver.take_calls();
    // -1 and 16 lie just outside the range and 0 is in use. All three are refused with the same
    // code before even the default port is read.
    for (int portnum : {-1, 16, 0}) {
        SCOPED_TRACE(portnum);
        EXPECT_FALSE(session_open_number(portnum, "2"));
        EXPECT_TRUE(driver.take_calls().empty());
        EXPECT_EQ(pop_codes(), (std::vector<int>{115}));
    }
}

TEST_F(Sessions, OpeningByNumberCleansUpLikeOpeningByString) {
    // The single 0 is used up by the first attempt, so the second gets a valid handle and goes on
    // to fail at set-up. The defaults are read anew for each attempt.
    driver.script("TMExtendedStartSession", {0});
    EXPECT_FALSE(session_open_number(2, "3"));
    driver.script("TMSetup", {0});
    EXPECT_FALSE(session_open_number(2, "3"));
    EXPECT_EQ(driver.take_calls(), (Calls{"TMReadDefaultPort()", "TMExtendedStartSession(3,5,null)",
                                         "TMReadDefaultPort()", "TMExtendedStartSession(3,5,null)", "TMSetup(0x150)",
                                         "TMClose(0x150)", "TMEndSession(0x150)"}));
    EXPECT_EQ(pop_codes(), (std::vector<int>{24, 23}));
    EXPECT_EQ(session_handle(2), 0);
}

class Addressing : public LayerTest {};

TEST_F(Addressing, EachOperationMakesItsDriverCall) {
    ASSERT_EQ(session_open_string("{1,5}"), 0);
    ASSERT_EQ(session_open_string("{2,5}"), 1);
    driver.take_calls();
    driver.script("TMSearch", {1, 0, 1, 1});
    EXPECT_TRUE(search_first(1, TRUE, FALSE));
    EXPECT_FALSE(search_next(1, TRUE, FALSE));
    EXPECT_TRUE(search_first(1, FALSE, TRUE));
    EXPECT_TRUE(search_next(0, TRUE, TRUE));
    family_target(1, 0xA2);
    family_skip(1);
    // S0 and S1 number the state areas in the order the driver first sees them, so slot 1, which
    // is used first, has S0. After the state come the first-search flag and the second argument of
    // the search. The last number is 240 for an ordinary search and 236 when the third argument is
    // TRUE; 162 is 0xA2.
    EXPECT_EQ(driver.take_calls(), (Calls{"TMSearch(0x250,S0,1,1,240)", "TMSearch(0x250,S0,0,1,240)",
                                         "TMSearch(0x250,S0,1,0,236)", "TMSearch(0x150,S1,0,1,236)",
                                         "TMFamilySearchSetup(0x250,S0,162)", "TMSkipFamily(0x250,S0)"}));
    EXPECT_NE(driver.states()[0], driver.states()[1]) << "each slot has its own state area";
}

TEST_F(Addressing, SelectionsAreTrueOnlyWhenTheDriverAnswersOne) {
    int portnum = open_port();
    const struct {
        const char *function;
        // Wrapping each call in a lambda gives all four the same signature, including the two that
        // differ only in the flag passed to device_select_verified.
        int (*select)(int);
    } cases[] = {
        {"TMAccess", [](int p) { return device_select(p); }},
        {"TMStrongAccess", [](int p) { return device_select_verified(p, FALSE); }},
        {"TMStrongAlarmAccess", [](int p) { return device_select_verified(p, TRUE); }},
        {"TMOverAccess", [](int p) { return device_select_overdrive(p); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        // Only 1 counts as selected. An answer of 2 is a failure here, although line_reset accepts
        // it.
        driver.script(c.function, {1, 0, 2, -1});
        EXPECT_EQ(c.select(portnum), TRUE);
        for (int i = 0; i < 3; i++) EXPECT_EQ(c.select(portnum), FALSE);
        Calls calls = driver.take_calls();
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0], std::string(c.function) + "(0x150,S0)");
    }
}

TEST_F(Addressing, RomNumberReadsAndSetsByteWideWords) {
    int portnum = open_port();
    driver.set_rom({0xA2, 1, 2, 3, 4, 5, 6, 0x82});
    // Starts as zeros, so the bytes compared below must have come from the driver.
    uint8_t SNum[8] = {};
    rom_number(portnum, SNum, TRUE);
    EXPECT_EQ(std::vector<uint8_t>(SNum, SNum + 8), (std::vector<uint8_t>{0xA2, 1, 2, 3, 4, 5, 6, 0x82}));

    // The final argument sets the direction: TRUE fills the array from the driver, FALSE hands the
    // array to it.
    uint8_t other[8] = {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56};
    rom_number(portnum, other, FALSE);
    EXPECT_EQ(driver.take_calls(), (Calls{"TMRom(0x150,S0,read)", "TMRom(0x150,S0,set)"}));
    EXPECT_EQ(driver.roms_set().at(0), std::vector<uint8_t>(other, other + 8));
}

}  // namespace
