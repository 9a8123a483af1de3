// The program's requested line levels against a driver built on the driver
// core: each request reaches the core as the level the core acts on.
#include <gtest/gtest.h>

#include "core/line.h"
#include "tests/support/sim_layer_fixture.h"
#include "wire/driver.h"
#include "wire/driver_values.h"
#include "wire/line.h"

namespace {

class LevelOverSim : public SimLayerTest {};

TEST_F(LevelOverSim, EachRequestedLevelIsTheCoresLevelOfTheSameName) {
    const struct {
        int requested;
        core::Level driver_level;
    } cases[] = {
        {LEVEL_STRONG_PULLUP, core::Level::StrongPullup},
        {LEVEL_PROGRAM, core::Level::Program},
        {LEVEL_BREAK, core::Level::Break},
        {LEVEL_NORMAL, core::Level::Normal},
    };
    use_network("[[adapter]]\nport = 3\n");
    int portnum = session_open_string("{3,5}");
    ASSERT_GE(portnum, 0);
    int32_t handle = session_handle(portnum);
    ASSERT_EQ(handle & HANDLE_PORT_TYPE_MASK, HANDLE_TYPE_SERIAL);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(line_level(portnum, c.requested), c.requested);
        EXPECT_EQ(driver::TMOneWireLevel(handle, LEVEL_OPERATION_QUERY, 0, 0), static_cast<int16_t>(c.driver_level));
    }
}

}  // namespace
