// The real main loop against a simulated network whose adapter, once found,
// stops opening for a while. Its openings fail at once (the network takes no
// bus time), as an unplugged USB serial adapter's do: the loop must then try
// once a second, and print the same lines as ever.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/main_loop.h"
#include "tests/app/isolated.h"
#include "tests/doubles/sim_driver.h"
#include "tests/support/scenario_text.h"

namespace {

using namespace scenario;

// Reported when the simulated network ends the child: how long the run took
// on the network's clock.
void report_clock() { isolated_report(std::to_string(sim_driver::clock()->now_us() / 1000) + " ms"); }

Isolated run_main_loop(const std::string &description) {
    return run_isolated([description] {
        static devices::ManualClock clock;
        auto config = devices::parse_network(description, "main loop");
        if (!config) _exit(3);
        sim_driver::use(new sim::Network(*config, clock), &clock);  // the child ends with exit
        atexit(report_clock);
        main_loop();
        _exit(4);  // the loop returned: the program stopped by itself
        return std::string();
    });
}

// Nothing else on these networks takes time (no bus time, no sensor), so the
// clock shows every pause the loop made.
TEST(MainLoop, AFoundAdapterThatNoLongerOpensIsTriedOnceASecondWithTheSameLines) {
    const std::string pass = "ow found on com20\n5666554433221128\n";
    const struct {
        const char *name;
        int openings;  // the network ends the run at the next one
        const char *adapter;
        std::string lines;
        const char *clock;
    } cases[] = {
        {"the scan and the passes do not wait", 19 + 5, "", errors_up_to(19) + repeat(pass, 5), "0 ms"},
        {"gone for good after two passes", 19 + 2 + 50, "unplug_after = 2\n",
         errors_up_to(19) + repeat(pass, 2) + repeat("ERROR com20\n", 50), "50000 ms"},
        {"away for four openings, then back", 19 + 2 + 4 + 3, "unplug_after = 2\nunplug_for = 4\n",
         errors_up_to(19) + repeat(pass, 2) + repeat("ERROR com20\n", 4) + repeat(pass, 3), "4000 ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Isolated run = run_main_loop(exit_after(c.openings) + adapter_on(20, c.adapter) +
                                     plain_device("28 11 22 33 44 55 66 56"));
        ASSERT_EQ(run.exit_code, 0) << "3: bad network; 4: the loop returned";
        EXPECT_EQ(run.out, c.lines);
        EXPECT_EQ(run.report, c.clock) << "one second after each failed opening, and no other pause";
    }
}

}  // namespace
