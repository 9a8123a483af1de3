// The cross-built Windows program and its stand-in IBFS32.dll, run under Wine:
// every transcript must equal the POSIX build's once line ends and the
// degree sign are brought to the same form. The build puts the program alone
// in bin/, and a copy beside each of the two IBFS32.dll: the simulated
// network's in bin/sim, the open serial driver's in bin/serial.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/build_path.h"
#include "tests/support/program_runner.h"
#include "tests/support/scenario_text.h"
#include "tests/support/windows_text.h"

namespace {

namespace fs = std::filesystem;
using namespace scenario;

// Three folders hang off this path: the program alone here, and a copy with its own IBFS32.dll in
// sim and in serial. Tests pick a driver by picking the folder.
const std::string WINDOWS_BIN = build_path(SENSORTEST_WINDOWS_BIN);

// Takes the options by value, so setting the executable and launcher here leaves the caller's copy
// untouched; the transcript test relies on that to use one set of options for both builds. Windows
// looks for a DLL in the program's own folder first, so the default executable runs over the
// simulated network.
ProgramRun run_windows(ProgramOptions options, const std::string &executable = WINDOWS_BIN + "/sim/sensortest.exe") {
    options.executable = executable;
    options.launcher = {"env", "WINEDEBUG=-all", "wine"};  // Wine itself says nothing
    return run_program(options);
}

// Returns what the shell command writes to standard output. Neither a failed popen nor the exit
// status is reported: a missing tool simply gives an empty or short text, so callers must look for
// something that has to be in it.
std::string command_output(const std::string &command) {
    std::string text;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// The program prints these bytes last to first, so this sensor appears in transcripts as
// 82060504030201A2.
const std::string SENSOR = "A2 01 02 03 04 05 06 82";

// The cases carry no expected text: the POSIX build's output on the same configuration and input
// is the reference. A new case needs only a name, a configuration and an input.
TEST(WindowsProgram, TranscriptsEqualThePosixBuilds) {
    const struct {
        const char *name;
        std::string config;
        std::string input;
    } cases[] = {
        {"no adapter on any port", QUICK, "3\n"},
        {"no adapter, standard input closed", QUICK, ""},
        {"two plain devices, pass after pass",
         exit_after(6) + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56") + plain_device("10 AA 00 00 00 00 00 68"),
         ""},
        {"later ports are never tried", exit_after(4) + adapter_on(1) + adapter_on(2), ""},
        {"adapter unplugged and back",
         exit_after(8) + adapter_on(3, "unplug_after = 2\nunplug_for = 3\n") + plain_device("28 11 22 33 44 55 66 56"),
         ""},
        {"device plugged in later",
         exit_after(8) + adapter_on(5) + plain_device("28 11 22 33 44 55 66 56", "present_from = 2\n"), ""},
        {"one-shot report", exit_after(4) + adapter_on(3) + sensor_device(SENSOR, 101325, 215, "present_until = 1\n"), ""},
        {"one-shot report with negative values and CRC errors",
         exit_after(4) + adapter_on(3) +
             sensor_device(SENSOR, 98765, -52, "present_until = 1\nfaults = { crc_wrong = [1, 3] }\n"),
         ""},
        {"one-shot report whose sample never reads",
         exit_after(4) + adapter_on(3) +
             sensor_device(SENSOR, 101325, 215, "present_until = 1\nfaults = { select_fails = [2, 4, 6, 8, 10] }\n"),
         ""},
        {"one-shot report on a line held low",
         exit_after(4) + adapter_on(3) +
             sensor_device(SENSOR, 101325, 215, "present_until = 1\nfaults = { all_zero = [1, 2, 3, 4, 5, 7] }\n"),
         ""},
        {"a bad network description", "[[adapter]]\nport = 3\ncolour = 1\n", "1\n"},
        {"a whole logging run of a swinging, noisy sensor in virtual time",
         "[sim]\n" + VIRTUAL_TIME + "exit_after_openings = 4\n" + adapter_on(3) +
             sensor_device(SENSOR, 101325, 215, "pressure_swing = 250\nswing_period_s = 36000\npressure_noise = 12\n"),
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options;
        options.config = c.config;
        options.input = c.input;
        options.timeout_s = 60;
        ProgramRun posix = run_program(options);
        ProgramRun windows = run_windows(options);
        // Without this, two runs that both printed nothing would count as equal.
        EXPECT_FALSE(posix.out.empty());
        EXPECT_EQ(normalised(windows.out), posix.out);
        // Looks at the raw output, because normalised() has already evened out the line ends in
        // the comparison above.
        EXPECT_NE(windows.out.find("\r\n"), std::string::npos) << "a Windows console program ends lines in CR LF";
        EXPECT_EQ(windows.exit_code, posix.exit_code);
        // Only whether anything was written to standard error must agree; the wording may differ
        // between the builds.
        EXPECT_EQ(windows.err.empty(), posix.err.empty()) << windows.err;
    }
}

TEST(WindowsProgram, TheDegreeSignIsTheConsolesByte248) {
    ProgramOptions options;
    options.config = exit_after(4) + adapter_on(3) + sensor_device(SENSOR, 101325, 215, "present_until = 1\n");
    ProgramRun windows = run_windows(options);
    // The literal is split after \xF8 because C is a hex digit and would otherwise be read as part
    // of the escape. The values come from the configuration: 101325 prints as 1013.25 and 215 as
    // 21.50. The raw output is searched, since normalising would change the very byte under test.
    EXPECT_NE(windows.out.find("1013.25 hPa, 21.50 \xF8" "C\r\n"), std::string::npos) << windows.out;
}

// A program that is killed cannot flush its buffers, so a line is in the file only if it was
// written out while the program still ran.
TEST(WindowsProgram, EveryLineIsInARedirectedFileWhenTheProgramIsStopped) {
    std::string dir = scratch_dir();
    ProgramOptions options;
    options.config = exit_after(0) + adapter_on(3) + sensor_device(SENSOR, 101325, 215);
    options.stdout_file = dir + "/out.txt";
    // Matched against unnormalised output, hence the CR LF; ending on it means the line is
    // complete before the program is stopped.
    options.kill_when = "  (0)\r\n";  // the logging run's first line; the next one is a minute away
    options.timeout_s = 60;
    ProgramRun run = run_windows(options);
    EXPECT_FALSE(run.timed_out) << "the first logging line never reached the file";
    // Compares the whole file, so a lost, cut or extra line fails. The degree sign is expected in
    // its UTF-8 form, C2 B0, as normalised() leaves it.
    EXPECT_EQ(normalised(file_text(options.stdout_file)), errors_up_to(2) + "ow found on com3\n82060504030201A2\n1013.25 hPa, 21.50 \xC2\xB0" "C\n" +
                                    CALIBRATION + "ow found on com3\n82060504030201A2\n" +
                                    "Oversembling on, Multimess, Continuously, 1051.09 hPa, 21.50 \xC2\xB0" "C  (0)\n");
    fs::remove_all(dir);
}

TEST(WindowsProgram, WithoutIBFS32ItSaysWhatIsMissing) {
    std::string dir = scratch_dir();
    // The scratch folder receives the program alone, so no IBFS32.dll lies beside it.
    fs::copy_file(WINDOWS_BIN + "/sensortest.exe", dir + "/sensortest.exe");
    ProgramRun run = run_windows({QUICK}, dir + "/sensortest.exe");
    EXPECT_EQ(run.out, "");
    // rfind with position 0 tests for a prefix: the text after the last colon is left open.
    EXPECT_EQ(run.err.rfind("sensortest: cannot load the driver library IBFS32.dll: ", 0), 0u) << run.err;
    EXPECT_EQ(run.exit_code, 2);
    fs::remove_all(dir);
}

std::set<std::string> driver_functions() {
    return {"TMExtendedStartSession", "TMSetup", "TMClose", "TMEndSession", "TMReadDefaultPort", "TMTouchReset",
            "TMTouchBit", "TMTouchByte", "TMOneWireCom", "TMOneWireLevel", "TMProgramPulse", "TMSearch", "TMRom",
            "TMFamilySearchSetup", "TMSkipFamily", "TMAccess", "TMStrongAccess", "TMStrongAlarmAccess",
            "TMOverAccess", "TMBlockIO", "TMBlockStream"};
}

// The DLLs a program or library imports, by the names its import table gives.
std::set<std::string> imported_dlls(const std::string &dump) {
    std::set<std::string> dlls;
    // The label "DLL Name: " is 10 characters long, so the name starts at at + 10 and runs to the
    // line's end. With the label at 100 and the newline at 122, the length is 122 - 100 - 10 = 12,
    // which fits KERNEL32.dll.
    for (size_t at = dump.find("DLL Name: "); at != std::string::npos; at = dump.find("DLL Name: ", at + 1))
        dlls.insert(dump.substr(at + 10, dump.find('\n', at) - at - 10));
    return dlls;
}

TEST(WindowsProgram, BothDllsExportExactlyTheDriverFunctionsUndecoratedAndImportOnlyTheSystems) {
    // The simulated network offers its clock besides.
    std::set<std::string> simulated = driver_functions();
    simulated.insert("wiresim_library_clock");
    for (const char *folder : {"sim", "serial"}) {
        SCOPED_TRACE(folder);
        std::string dump = command_output("i686-w64-mingw32-objdump -p '" + WINDOWS_BIN + "/" + folder + "/IBFS32.dll'");
        size_t table = dump.find("[Ordinal/Name Pointer] Table");
        // Must stop the test here: with table at npos, the search below would also give npos, and
        // adding 1 would wrap to 0, the start of the dump.
        ASSERT_NE(table, std::string::npos) << "no export table";
        std::set<std::string> exported;
        // Skips the heading, which contains a ']' itself and would be taken for a row.
        size_t at = dump.find('\n', table) + 1;
        while (at < dump.size()) {
            size_t end = dump.find('\n', at);
            std::string line = dump.substr(at, end - at);
            size_t bracket = line.find(']');
            if (bracket == std::string::npos) break;
            // In a row such as "[   0] TMClose" the bracket is at 5 and the name starts at 7, past
            // the bracket and a space. The first line without a bracket ends the table.
            exported.insert(line.substr(bracket + 2));
            at = end + 1;
        }
        // Whole sets are compared, so a missing function, an additional one or a name with a
        // decoration such as an @ suffix fails.
        EXPECT_EQ(exported, std::string(folder) == "sim" ? simulated : driver_functions());
        EXPECT_NE(dump.find("file format pei-i386"), std::string::npos);
        // The serial driver reaches network serial servers through the sockets library.
        std::set<std::string> system = {"KERNEL32.dll", "msvcrt.dll"};
        if (std::string(folder) == "serial") system.insert("WS2_32.dll");
        EXPECT_EQ(imported_dlls(dump), system)
            << "only the system's DLLs: the C and C++ run-time and the thread library are linked in";
    }
}

TEST(WindowsProgram, EachDllHasItsOwnFolderWithTheProgramBesideIt) {
    std::string program = file_text(WINDOWS_BIN + "/sensortest.exe");
    // Stops on an empty read, which would otherwise equal two more empty reads below.
    ASSERT_FALSE(program.empty());
    for (const char *folder : {"sim", "serial"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(file_text(WINDOWS_BIN + "/" + folder + "/sensortest.exe"), program);
        EXPECT_TRUE(fs::exists(WINDOWS_BIN + "/" + folder + "/IBFS32.dll"));
    }
    // Catches a build that puts the same library in both folders.
    EXPECT_NE(file_text(WINDOWS_BIN + "/sim/IBFS32.dll"), file_text(WINDOWS_BIN + "/serial/IBFS32.dll"));
}

TEST(WindowsProgram, TheProgramIs32BitAndImportsNothingFromTheDriverLibrary) {
    std::string dump = command_output("i686-w64-mingw32-objdump -p '" + WINDOWS_BIN + "/sensortest.exe'");
    // Also proves that objdump ran: on an empty dump the next check would pass by itself.
    EXPECT_NE(dump.find("file format pei-i386"), std::string::npos);
    // objdump -p prints headers and tables, not the program's data, so the library name in its
    // error message does not show up here.
    EXPECT_EQ(dump.find("IBFS32"), std::string::npos) << "the library is bound at run time, by name";
    EXPECT_EQ(imported_dlls(dump), (std::set<std::string>{"KERNEL32.dll", "msvcrt.dll"})) << "only the system's DLLs";
}

}  // namespace
