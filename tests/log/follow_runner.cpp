/*
 * Runs the built tool as a child process for tests that follow a log while it is still being
 * written. The constructor starts the tool with both output streams piped, the waiting calls read
 * those pipes until a wanted text turns up or time runs out, and stopping signals the tool and
 * gives its exit code. Stopping also parses the tool's whole error output back into events and
 * checks their fields, so a test that calls it gets that check too. The free functions grow the
 * log and poll files the tool writes.
 */
#include "tests/log/follow_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tools/log/following/events.h"

namespace logtest {
namespace {

using namespace sensorlog;

// The event an events line shows ("<time> <kind> name=value name="a value"
// ..."), or none for a line that is no event.
std::optional<following::Event> event_of_line(const std::string &line) {
    std::size_t name_at = line.find(' ');
    if (name_at == std::string::npos) return std::nullopt;
    // With no field after the name, find gives npos, and the minimum turns that into the line's
    // end, so the field loop below does not run.
    std::size_t fields_at = std::min(line.find(' ', name_at + 1), line.size());
    std::string name = line.substr(name_at + 1, fields_at - name_at - 1);
    following::Event event;
    bool known = false;
    for (following::EventKind kind : following::event_kinds())
        if (name == following::event_name(kind)) {
            event.kind = kind;
            known = true;
        }
    if (!known) return std::nullopt;
    // Each round starts with at on the space before a field. In ' run=1 figure="97.10 %"' the
    // first round adds run as 1 and stops on the next space; the second adds figure as 97.10 %,
    // its inner space kept by the quotes.
    for (std::size_t at = fields_at; at < line.size();) {
        std::size_t equals = line.find('=', at + 1);
        if (equals == std::string::npos) break;
        std::string field = line.substr(at + 1, equals - at - 1);
        std::string value;
        at = equals + 1;
        if (at < line.size() && line[at] == '"') {
            for (at++; at < line.size() && line[at] != '"'; at++) {
                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote does not end the value.
                if (line[at] == '\\') at++;
                if (at < line.size()) value += line[at];
            }
            at++;
        } else {
            std::size_t end = std::min(line.find(' ', at), line.size());
            value = line.substr(at, end - at);
            at = end;
        }
        event.add(field, value);
    }
    return event;
}

// Every event the tool printed carries only the fields its kind declares.
void expect_declared_fields(const std::string &err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        std::optional<following::Event> event = event_of_line(line);
        if (event) EXPECT_EQ(following::undeclared_fields(*event), std::vector<std::string>{}) << line;
    }
}

}  // namespace

Following::Following(const std::vector<std::string> &args, const std::string *path) {
    Command command;
    command.words = {build_path(SENSORTEST_LOG)};
    command.words.insert(command.words.end(), args.begin(), args.end());
    if (path) command.environment["PATH"] = *path;
    command.out = Sink::pipe();
    command.err = Sink::pipe();
    tool_.start(command);
}

Following::~Following() { tool_.stop(SIGKILL); }

bool Following::has(const std::string &part, bool in_err, std::chrono::seconds within) {
    auto seen = [&] { return (in_err ? tool_.err() : tool_.out()).find(part) != std::string::npos; };
    tool_.read_until(ChildProcess::Clock::now() + within, seen, std::chrono::milliseconds(20));
    // Looks once more, since the wait may also have ended at its deadline; false then means the
    // text did not come in time.
    return seen();
}

bool Following::out_has(const std::string &part, std::chrono::seconds within) { return has(part, false, within); }

bool Following::err_has(const std::string &part, std::chrono::seconds within) { return has(part, true, within); }

int Following::stop(int signal_number) {
    tool_.signal(signal_number);
    tool_.read_until(ChildProcess::Clock::now() + std::chrono::seconds(120));
    int code = tool_.wait();
    // Comes after the wait, so that events printed during shutdown are checked as well.
    expect_declared_fields(tool_.err());
    return code;
}

void append_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

int count_of(const std::string &text, const std::string &part) {
    int count = 0;
    // Goes on behind each match, so matches never overlap: "aa" is counted once in "aaa". The part
    // must not be empty, or the search would not advance.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

std::string text_once_holding(const std::string &path, const std::string &part) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = read_file(path);
        if (text.find(part) != std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

bool file_holds(const std::string &path, const std::string &part) { return !text_once_holding(path, part).empty(); }

}  // namespace logtest
