// Every driver call of an operation is made to fail in turn (once, and from
// then on), until a run in which no call was left to fail. Each run must
// print only the program's line forms, with exact values where it prints
// any, leave a failed operation's outputs untouched, and the next run of the
// operation, with no faults, must work in full.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/report.h"
#include "app/sensor.h"
#include "tests/app/isolated.h"
#include "tests/app/line_forms.h"
#include "tests/doubles/sim_driver.h"
#include "tests/support/text.h"
#include "wire/error.h"
#include "wire/session.h"
#include "wire/types.h"

namespace {

// The default network, with fixed readings so that every value is known.
const std::string NETWORK =
    "[sim]\nbus_time = false\n[[adapter]]\nport = 3\n"
    "[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\npressure = 101325\ntemperature = 215\n"
    "[[adapter.device]]\nrom = \"28 11 22 33 44 55 66 56\"\n";
// The first device's rom from NETWORK. A pass lists the bytes in reverse, as 82060504030201A2.
const uint8_t SENSOR[8] = {0xA2, 1, 2, 3, 4, 5, 6, 0x82};

// The readings of NETWORK scaled: 101325 / 100 = 1013.25 and 215 / 10 = 21.50. The literal is
// split before the C because a hex escape takes in the hex digits that follow it, and C is one.
const std::string SAMPLE_LINE = "1013.25 hPa, 21.50 \xC2\xB0" "C";
// One group for each calibration page. expect_sound_output finds a group by its first line, so
// that line must not occur elsewhere in the output. NETWORK sets no coefficients; these are the
// simulated sensor's own.
const std::vector<std::string> CALIBRATION_GROUPS[3] = {
    {"ac1 408", "ac2 -72", "ac3 -14383", "ac4 33741"},
    {"ac5 40125", "ac6 23153", "b1 6190", "b2 4"},
    {"mb -32768", "mc -8711", "md 2868"},
};
const std::string RECOVERY = "-- recovery --";

std::string one_shot_lines() {
    std::string text = SAMPLE_LINE + "\n";
    for (const auto &group : CALIBRATION_GROUPS)
        for (const auto &line : group) text += line + "\n";
    return text;
}

// A child's state: the network and its clock live in the child only.
struct Child {
    // The members are built before this body runs, so the network can take the clock, and the
    // driver the addresses of clock and faults. The Child must stay in scope while the operation
    // makes driver calls.
    Child() {
        network = new sim::Network(devices::parse_network(NETWORK, "network").value(), clock);  // the child ends with _exit
        sim_driver::use(network, &clock, &faults);
    }
    devices::ManualClock clock;
    CallFaults faults;
    sim::Network *network = nullptr;
};

// Gives for example "fired=2;result=1". The count stands first because fired_in takes the number
// after the first equals sign.
std::string report_of(long fired, const std::string &extra = "") {
    return "fired=" + std::to_string(fired) + ";" + extra;
}

long fired_in(const std::string &report) { return std::stol(report.substr(report.find('=') + 1)); }

bool has(const std::string &report, const std::string &item) { return report.find(item) != std::string::npos; }

// Checks what a faulted run printed: only program lines; sample lines only
// with the true values; calibration lines only as whole, true groups.
void expect_sound_output(const std::string &out) {
    std::vector<std::string> lines = lines_of(out);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        EXPECT_TRUE(is_program_line(line)) << "line " << i << ": " << line;
        if (line.find(" hPa, ") != std::string::npos) EXPECT_EQ(line, SAMPLE_LINE);
        for (const auto &group : CALIBRATION_GROUPS) {
            if (line != group[0]) continue;
            // The bound is tested before the line is read, so a group cut short by the end of the
            // output fails the check instead of reading past the vector.
            for (size_t k = 0; k < group.size(); k++)
                EXPECT_TRUE(i + k < lines.size() && lines[i + k] == group[k]) << "incomplete group at line " << i;
        }
        // The opposite direction: line k of a group needs the group's first line k lines above it.
        // "ac6 23153" has k = 1, so the line before it must be "ac5 40125". The test i < k comes
        // first and keeps i - k from wrapping round.
        bool starts_group = false;
        for (const auto &group : CALIBRATION_GROUPS)
            for (size_t k = 1; k < group.size(); k++)
                if (line == group[k]) starts_group = i < k || lines[i - k] != group[0];
        EXPECT_FALSE(starts_group) << "a calibration line out of its group: " << line;
    }
}

// Runs the operation with call n failing until a run fires no fault.
// Returns the faults fired over all runs.
template <class Check>
long every_failure_point(const std::function<std::string(long, bool)> &operation, Check check) {
    long total = 0;
    for (bool persistent : {false, true}) {
        // An operation that makes 12 driver calls when nothing fails ends this loop at n = 13,
        // because there is no call 13 to fail.
        for (long n = 1;; n++) {
            SCOPED_TRACE((persistent ? "from call " : "call ") + std::to_string(n));
            Isolated run = run_isolated([&] { return operation(n, persistent); });
            EXPECT_EQ(run.exit_code, 0);
            // A child that ended badly may have left an empty report, on which stol in fired_in
            // would throw.
            if (run.exit_code != 0) return total;
            long fired = fired_in(run.report);
            // Without a marker, find gives npos: the whole output is then the faulted part and the
            // recovery part is empty, as in SessionOpening.
            size_t split = run.out.find(RECOVERY + "\n");
            check(run.out.substr(0, split), split == std::string::npos ? "" : run.out.substr(split + RECOVERY.size() + 1),
                  run.report);
            // The check above has judged this fault-free run too. If it came at n = 1, no fault
            // was ever armed and the test would prove nothing.
            if (fired == 0) {
                EXPECT_GT(n, 1) << "no call was ever made to fail";
                break;
            }
            total += fired;
            // Bounds the loop for an operation whose number of calls keeps growing with n, as
            // fired would then not reach 0.
            if (n > 5000) {
                ADD_FAILURE() << "the operation never ran out of calls";
                break;
            }
        }
    }
    return total;
}

void print_recovery_marker() { printf("%s\n", RECOVERY.c_str()); }

TEST(FailurePoints, SessionOpening) {
    long fired = every_failure_point(
        [](long n, bool persistent) {
            Child child;
            child.faults.fail_call(n, persistent);
            int portnum = session_open_string("{3,5}");
            // The count and the code are read before the port is closed and opened again, so both
            // belong to the faulted opening.
            long faults = child.faults.fired_total();
            int code = error_pop();
            child.faults.stop();
            if (portnum >= 0) session_close(portnum);
            int again = session_open_string("{3,5}");
            return report_of(faults, "portnum=" + std::to_string(portnum) + ";code=" + std::to_string(code) +
                                         ";again=" + std::to_string(again));
        },
        [](const std::string &out, const std::string &, const std::string &report) {
            EXPECT_EQ(out, "");
            // A failed opening must leave its reason on the error stack; a successful one must
            // leave nothing there, even if a call failed on the way.
            if (has(report, "portnum=-1"))
                EXPECT_TRUE(has(report, "code=23") || has(report, "code=24")) << report;
            else
                EXPECT_TRUE(has(report, "portnum=0;code=0")) << report;
            EXPECT_TRUE(has(report, "again=0")) << "the port is free again: " << report;
        });
    EXPECT_GT(fired, 0);
    printf("faults fired: %ld\n", fired);
}

TEST(FailurePoints, APassOverTheDefaultNetwork) {
    const std::string listing = "5666554433221128\n82060504030201A2\n";
    long fired = every_failure_point(
        [](long n, bool persistent) {
            Child child;
            int portnum = session_open_string("{3,5}");
            // Armed after the opening, so the calls that can fail are those of the pass and of the
            // closing.
            child.faults.fail_call(n, persistent);
            network_pass(portnum);
            session_close(portnum);
            long faults = child.faults.fired_total();
            child.faults.stop();
            print_recovery_marker();
            portnum = session_open_string("{3,5}");
            network_pass(portnum);
            session_close(portnum);
            return report_of(faults);
        },
        [&](const std::string &out, const std::string &recovery, const std::string &) {
            expect_sound_output(out);
            // The next pass lists both devices and reports on the sensor: a
            // one-shot report if the faulted pass never reached it, else a log.
            std::string log_start = listing.substr(0, 17) + "82060504030201A2\nOversembling on, Multimess, Continuously, 1051.09 hPa, 21.50 \xC2\xB0" "C  (0)\n";
            // The dispatch count outlives the session: opening the port again does not bring the
            // one-shot report back once the sensor was met.
            bool one_shot = recovery == listing + one_shot_lines();
            // The logged pressure is 1013.25 + 37.84 = 1051.09. A full log has 2 listing lines and
            // 2000 sample lines.
            bool logging = recovery.compare(0, log_start.size(), log_start) == 0 &&
                           lines_of(recovery).size() == 2 + 2000;
            EXPECT_TRUE(one_shot || logging) << recovery.substr(0, 300);
        });
    EXPECT_GT(fired, 0);
    printf("faults fired: %ld\n", fired);
}

TEST(FailurePoints, AOneShotReport) {
    long fired = every_failure_point(
        [](long n, bool persistent) {
            Child child;
            int portnum = session_open_string("{3,5}");
            child.faults.fail_call(n, persistent);
            int result = report_single(portnum, SENSOR, 0x00, 25);
            long faults = child.faults.fired_total();
            child.faults.stop();
            print_recovery_marker();
            report_single(portnum, SENSOR, 0x00, 25);
            return report_of(faults, "result=" + std::to_string(result));
        },
        [](const std::string &out, const std::string &recovery, const std::string &report) {
            expect_sound_output(out);
            // The result is 1 even when calls failed, so a lost sample or page can be seen only by
            // its missing lines.
            EXPECT_TRUE(has(report, "result=1")) << report;
            EXPECT_EQ(recovery, one_shot_lines());
        });
    EXPECT_GT(fired, 0);
    printf("faults fired: %ld\n", fired);
}

TEST(FailurePoints, ALoggingSample) {
    long fired = every_failure_point(
        [](long n, bool persistent) {
            Child child;
            int portnum = session_open_string("{3,5}");
            // Sent before the faults are armed, so the sample carries the logging mode's status 7
            // whichever call fails later.
            sensor_write_mode(portnum, SENSOR, LOG_MODE);
            double Press = -1.0;
            double Temp = -1.0;
            uint8_t stat = 0xEE;
            child.faults.fail_call(n, persistent);
            int result = sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 0);
            long faults = child.faults.fired_total();
            child.faults.stop();
            std::ostringstream values;
            // The cast is needed because a uint8_t would be streamed as a character; the untouched
            // 0xEE reads 238. The stream's default format writes -1.0 as "-1", which the check
            // relies on.
            values << "result=" << result << ";press=" << Press << ";temp=" << Temp << ";stat=" << int(stat);
            print_recovery_marker();
            int again = sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 0);
            values << ";again=" << again << "," << Press << "," << Temp << "," << int(stat);
            return report_of(faults, values.str());
        },
        [](const std::string &out, const std::string &recovery, const std::string &report) {
            expect_sound_output(out);
            if (has(report, "result=0"))
                EXPECT_TRUE(has(report, "press=-1;temp=-1;stat=238")) << "outputs untouched: " << report;
            else
                EXPECT_TRUE(has(report, "result=1;press=1013.25;temp=21.5;stat=7")) << report;
            EXPECT_TRUE(has(report, "again=1,1013.25,21.5,7")) << report;
            EXPECT_EQ(recovery, "");
        });
    EXPECT_GT(fired, 0);
    printf("faults fired: %ld\n", fired);
}

}  // namespace
