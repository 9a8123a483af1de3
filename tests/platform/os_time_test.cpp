/*
 * Tests the platform's millisecond tick and sleep on the real clock: a sleep broken into by timer
 * signals must last in full, and the tick must not step back.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include "platform/os_time.h"

namespace {

volatile sig_atomic_t alarms = 0;

void count_alarm(int) { alarms = alarms + 1; }

TEST(OsTime, ASleepInterruptedBySignalsStillLastsItsFullTime) {
    struct sigaction action {};
    action.sa_handler = count_alarm;  // no SA_RESTART: the signal interrupts the sleep
    sigaction(SIGALRM, &action, nullptr);
    itimerval every_10ms{{0, 10000}, {0, 10000}};
    setitimer(ITIMER_REAL, &every_10ms, nullptr);
    uint32_t before = os_tick_ms();
    os_sleep_ms(80);
    uint32_t elapsed = os_tick_ms() - before;
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // An alarm each 10 ms gives about eight in 80 ms; two already prove an interruption.
    EXPECT_GE(alarms, 2) << "the sleep was interrupted";
    EXPECT_GE(elapsed, 80u);
}

TEST(OsTime, TheTickNeverGoesBack) {
    uint32_t last = os_tick_ms();
    for (int i = 0; i < 1000; i++) {
        uint32_t now = os_tick_ms();
        // Taken as signed, the difference survives the counter's wrap: last 0xFFFFFFFF and now 0
        // give -1.
        EXPECT_LE(static_cast<int32_t>(last - now), 0);
        last = now;
    }
}

}  // namespace
