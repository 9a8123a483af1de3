// The emulator's command line as a user types it, against the real program:
// every form it takes and what each means, and the forms it refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_path.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Runs in a scratch folder, the program's working folder too, so that a
// relative path on a command line lands there; "@" in a word is that folder.
class CommandLine : public testing::Test {
protected:
    CommandLine() {
        char name[] = "/tmp/emulator-command-line-XXXXXX";
        dir_ = mkdtemp(name) != nullptr ? name : "/tmp";
        std::ofstream(dir_ + "/net.toml") << "[[adapter]]\nport = 5\n";
        std::ofstream(dir_ + "/other.toml") << "[[adapter]]\nport = 6\n";
        mkfifo((dir_ + "/input").c_str(), 0600);
    }
    ~CommandLine() override {
        end_input();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string in_dir(const std::string &word) const {
        std::string text = word;
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir_.size()))
            text.replace(at, 1, dir_);
        return text;
    }

    // Starts the program on the words, its standard input a FIFO that the
    // test holds open until end_input().
    void start(ChildProcess &emulator, const std::vector<std::string> &words) {
        end_input();
        Command command;
        command.words = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\" <input", "sh", dir_,
                         build_path(EMULATOR_PROGRAM)};
        for (const std::string &word : words) command.words.push_back(in_dir(word));
        command.out = Sink::pipe();
        command.err = Sink::pipe();
        ASSERT_TRUE(emulator.start(command));
        // Open once the shell has opened its end (a FIFO has no writer before).
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((input_ = open((dir_ + "/input").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(input_, 0);
    }
    void end_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    bool exists(const std::string &path) const { return std::filesystem::exists(in_dir(path)); }
    bool is_link(const std::string &path) const { return std::filesystem::is_symlink(in_dir(path)); }

    std::string dir_;
    int input_ = -1;
};

// What an accepted command line means: the adapter it serves (the default
// network's COM3, or net.toml's COM5), where its link and figures go
// (relative to the scratch folder; "" none), and whether the end of its
// standard input ends it.
struct Accepted {
    std::vector<std::string> words;
    const char *port;
    const char *link;
    const char *stats;
    bool watches_input;
};

void PrintTo(const Accepted &c, std::ostream *out) {
    for (const std::string &word : c.words) *out << "'" << word << "' ";
}

const Accepted ACCEPTED[] = {
    {{}, "COM3", "", "", false},
    {{""}, "COM3", "", "", false},
    {{"@/net.toml"}, "COM5", "", "", false},
    {{"--links", "@/links", "@/net.toml"}, "COM5", "links/COM5", "", false},
    {{"@/net.toml", "--links", "@/links"}, "COM5", "links/COM5", "", false},
    {{"--links", "links"}, "COM3", "links/COM3", "", false},
    {{"--stats", "@/figures", "--watch-stdin", "--links", "@/made/links"}, "COM3", "made/links/COM3", "figures",
     true},
    {{"--watch-stdin", "@/net.toml", "--stats", "figures"}, "COM5", "", "figures", true},
    {{"--watch-stdin", "--watch-stdin"}, "COM3", "", "", true},
    // The last of an option given twice counts.
    {{"--links", "@/first", "--links", "@/links"}, "COM3", "links/COM3", "", false},
    // An option's value is the next word, whatever it looks like.
    {{"--links", "-dir"}, "COM3", "-dir/COM3", "", false},
    {{"--stats", "--watch-stdin"}, "COM3", "", "--watch-stdin", false},
};

TEST_F(CommandLine, EveryAcceptedFormServesItsAdapterWithItsLinksFiguresAndInput) {
    for (const Accepted &c : ACCEPTED) {
        SCOPED_TRACE(testing::PrintToString(c));
        ChildProcess emulator;
        start(emulator, c.words);
        emulator.read_until(ChildProcess::Clock::now() + 20s,
                            [&] { return emulator.out().find("ready\n") != std::string::npos; });
        ASSERT_EQ(emulator.out().rfind(std::string(c.port) + " /dev/", 0), 0u) << emulator.out() << emulator.err();
        EXPECT_EQ(emulator.out().substr(emulator.out().find('\n') + 1), "ready\n");
        if (*c.link != '\0') {
            EXPECT_TRUE(is_link("@/" + std::string(c.link)));
        }
        EXPECT_FALSE(exists("@/first"));
        end_input();
        if (c.watches_input) {
            // The end of its input ends it.
            EXPECT_EQ(emulator.read_until(ChildProcess::Clock::now() + 20s), ChildProcess::Reading::ended);
            EXPECT_EQ(emulator.wait(), 0);
        } else {
            EXPECT_EQ(emulator.read_until(ChildProcess::Clock::now() + 300ms), ChildProcess::Reading::deadline);
            EXPECT_EQ(emulator.stop(SIGTERM), 0);
        }
        if (*c.link != '\0') {
            EXPECT_FALSE(is_link("@/" + std::string(c.link)));
        }
        if (*c.stats != '\0') {
            std::ifstream figures(in_dir("@/" + std::string(c.stats)));
            std::string first;
            std::getline(figures, first);
            EXPECT_EQ(first.rfind(std::string(c.port) + " total ", 0), 0u) << first;
        }
        std::error_code ignored;
        for (const char *made : {"links", "made", "-dir", "figures", "--watch-stdin"})
            std::filesystem::remove_all(in_dir("@/") + made, ignored);
    }
}

TEST_F(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    const struct {
        std::vector<std::string> words;
        const char *begins;
    } cases[] = {{{"--help"}, "usage: onewire-emulator "}, {{"-h"}, "usage: onewire-emulator "},
                 {{"--version"}, "onewire-emulator "}};
    for (const auto &c : cases) {
        ChildProcess emulator;
        start(emulator, c.words);
        EXPECT_EQ(emulator.read_until(ChildProcess::Clock::now() + 20s), ChildProcess::Reading::ended);
        EXPECT_EQ(emulator.wait(), 0) << c.words[0];
        EXPECT_EQ(emulator.out().rfind(c.begins, 0), 0u) << emulator.out();
        EXPECT_EQ(emulator.err(), "") << c.words[0];
    }
    ChildProcess emulator;
    start(emulator, {"--help"});
    end_input();
    emulator.read_until(ChildProcess::Clock::now() + 20s);
    for (const char *option : {"--links DIR", "--stats FILE", "--watch-stdin", "--version"})
        EXPECT_NE(emulator.out().find(option), std::string::npos) << option;
}

// A refused command line: the words, and what the one line on standard
// error says is wrong, before "see --help" (exit code 2).
struct Refused {
    std::vector<std::string> words;
    const char *says;
};

const Refused REFUSED[] = {
    {{"-x"}, "unknown option '-x'"},
    {{"--bogus", "@/net.toml"}, "unknown option '--bogus'"},
    {{"@/net.toml", "--linsk", "@/links"}, "unknown option '--linsk'"},
    {{"--links"}, "--links needs a value"},
    {{"--watch-stdin", "--stats"}, "--stats needs a value"},
    {{"@/net.toml", "@/other.toml"}, "unexpected argument '@/other.toml': one network description at most"},
};

TEST_F(CommandLine, AMistakeIsNamedOnStandardErrorWithExitCode2) {
    for (const Refused &c : REFUSED) {
        std::string says = in_dir(c.says);
        ChildProcess emulator;
        start(emulator, c.words);
        EXPECT_EQ(emulator.read_until(ChildProcess::Clock::now() + 20s), ChildProcess::Reading::ended);
        EXPECT_EQ(emulator.wait(), 2) << says;
        EXPECT_EQ(emulator.err(), "onewire-emulator: " + says + "; see --help\n");
        EXPECT_EQ(emulator.out(), "") << says;
        EXPECT_FALSE(exists("@/links")) << says;
    }
}

TEST_F(CommandLine, ADescriptionThatCannotBeReadIsNamedWithTheReason) {
    const struct {
        const char *path;
        const char *reason;
    } cases[] = {{"@/missing.toml", "No such file or directory"}, {"@", "Is a directory"}};
    for (const auto &c : cases) {
        ChildProcess emulator;
        start(emulator, {c.path});
        emulator.read_until(ChildProcess::Clock::now() + 20s);
        EXPECT_EQ(emulator.wait(), 2) << c.path;
        EXPECT_EQ(emulator.err(), "onewire-emulator: " + in_dir(c.path) + ": cannot be read: " + c.reason + "\n");
        EXPECT_EQ(emulator.out(), "");
    }
}

}  // namespace
