// The real program with an output it cannot write: a full disk (/dev/full),
// and a file at its size limit that is then cut back, as a disk that fills
// and is cleared while a logging run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_runner.h"
#include "tests/support/scenario_text.h"
#include "tests/support/text.h"

namespace {

using namespace scenario;

const std::string CANNOT_WRITE = "sensortest: cannot write to standard output: ";
const std::string WRITTEN_AGAIN = "sensortest: standard output can be written again; ";

bool starts_with(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

int count_of(const std::vector<std::string> &lines, const std::string &start) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&start](const std::string &line) { return starts_with(line, start); }));
}

TEST(ProgramOutput, AFullDiskIsNamedOnceAndTheRunGoesOn) {
    // Only the simulated network's end after the sixth opening lets a
    // program that has found an adapter exit with 0: every pass ran.
    ProgramOptions options;
    options.config = exit_after(6) + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56");
    options.stdout_file = "/dev/full";
    ProgramRun run = run_program(options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, CANNOT_WRITE + "No space left on device; the lines are lost until it can be written again\n");
}

TEST(ProgramOutput, AFileThatCanBeWrittenAgainIsNamedAgainAndGetsTheNextLines) {
    // The file may grow to one block (512 or 1024 bytes, as the shell
    // counts): the first pass fits, the logging run of the second does not.
    // A write past the limit then fails with EFBIG rather than ending the
    // program, as the shell leaves SIGXFSZ ignored.
    std::string dir = scratch_dir();
    std::string file = dir + "/run.log";
    Command command;
    command.words = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$1\" >>\"$0\"", file, program_path()};
    // A sensor on COM3, its logging run in virtual time. The wait log goes to
    // standard error, between the messages (a pipe has no size limit): it
    // shows how far the run has gone while its lines are lost.
    std::ofstream(dir + "/network.toml") << "[sim]\n" + VIRTUAL_TIME + "wait_log = \"/dev/stderr\"\n" + adapter_on(3) +
                                                sensor_device("A2 01 02 03 04 05 06 82", 101325, 215);
    command.environment["WIRESIM_CONFIG"] = dir + "/network.toml";
    command.err = Sink::pipe();
    ChildProcess program;
    ASSERT_TRUE(program.start(command));
    auto deadline = ChildProcess::Clock::now() + std::chrono::seconds(120);
    auto err_has = [&program](const std::string &text) {
        return [&program, text] { return program.err().find(text) != std::string::npos; };
    };

    program.read_until(deadline, err_has(CANNOT_WRITE), std::chrono::milliseconds(10));
    ASSERT_NE(program.err().find(CANNOT_WRITE + "File too large"), std::string::npos) << program.err();
    std::string before = file_text(file);
    EXPECT_NE(before.find("ow found on com3\n"), std::string::npos) << "the first lines are not in the file";
    // The disk is cleared once two pauses after a sample have begun since
    // the failure: by then a whole logging line has been lost.
    program.read_until(
        deadline,
        [&program] { return occurrences(program.err().substr(program.err().find(CANNOT_WRITE)), " 60000\n") >= 2; },
        std::chrono::milliseconds(10));
    std::filesystem::resize_file(file, 0);
    program.read_until(deadline, err_has(WRITTEN_AGAIN), std::chrono::milliseconds(10));
    // A line goes out in pieces: the first that gets through may be a
    // line's beginning, so the program is stopped only once a whole
    // logging line has come (or the deadline has passed).
    const std::regex logging_line("(^|\n)Oversembling on, Multimess, Continuously, [0-9]+\\.[0-9]{2} hPa, "
                                  "-?[0-9]+\\.[0-9]{2} \xC2\xB0"
                                  "C  \\([0-9]+\\)\n");
    while (!std::regex_search(file_text(file), logging_line) && ChildProcess::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    program.signal(SIGINT);
    program.read_until(deadline);
    program.wait();

    std::vector<std::string> messages;
    for (const std::string &line : lines_of(program.err()))
        if (starts_with(line, "sensortest: ")) messages.push_back(line);
    ASSERT_GE(messages.size(), 2u) << program.err();
    // One message for each change, failed and written again in turn.
    for (size_t i = 0; i < messages.size(); i++)
        EXPECT_TRUE(starts_with(messages[i], i % 2 == 0 ? CANNOT_WRITE : WRITTEN_AGAIN)) << messages[i];
    EXPECT_TRUE(std::regex_search(messages[1], std::regex("; [1-9][0-9]* lines? w(as|ere) lost$"))) << messages[1];
    EXPECT_EQ(count_of(messages, CANNOT_WRITE) - count_of(messages, WRITTEN_AGAIN), messages.size() % 2);
    // The logging run went on into the cleared file, its lines as ever.
    EXPECT_TRUE(std::regex_search(file_text(file), logging_line)) << file_text(file);
    std::filesystem::remove_all(dir);
}

}  // namespace
