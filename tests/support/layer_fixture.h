// Common ground for tests of the program's layers against the fake driver:
// a fresh fake driver and clock of the test's own, an empty error stack and
// no open session.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_driver.h"
#include "wire/error.h"
#include "wire/session.h"
#include "wire/types.h"

inline void clear_error_stack() {
    for (int i = 0; i < ERROR_STACK_SIZE; i++) error_pop();
}

// Pops the whole stack: the codes recorded, newest first, without zeros.
inline std::vector<int> pop_codes() {
    std::vector<int> codes;
    for (int i = 0; i < ERROR_STACK_SIZE; i++) {
        int code = error_pop();
        if (code != 0) codes.push_back(code);
    }
    return codes;
}

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override { clear_error_stack(); }
    void TearDown() override {
        for (int portnum = 0; portnum < MAX_PORTNUM; portnum++)
            if (session_handle(portnum) != 0) session_close(portnum);
        clear_error_stack();
    }
    // Opens {3,5} in the lowest free slot and forgets the calls it took.
    int open_port() {
        int portnum = session_open_string("{3,5}");
        driver.take_calls();
        return portnum;
    }

    // Made before SetUp() and gone after TearDown().
    fake::Driver driver;
    fake::Clock clock;
};
