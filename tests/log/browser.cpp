/*
 * Runs headless Chromium once per call on a local file and gives back what it printed or whether a
 * picture file appeared. Both entry points start from the same base command, add their own
 * switches, put the page's URL last and read with a 90 second deadline before waiting for the
 * process. A browser that does not start gives an empty string or false.
 */
#include "tests/log/browser.h"

#include <unistd.h>

#include <vector>

#include "tests/log/tool_runner.h"
#include "tests/support/child_process.h"

namespace logtest {
namespace {

// A fresh profile each run, nothing fetched, no sandbox only where it cannot run (as root).
std::vector<std::string> chromium_words() {
    std::vector<std::string> words = {chromium_path(),
                                      "--headless",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + scratch_dir()};
    if (geteuid() == 0) words.push_back("--no-sandbox");
    return words;
}

std::string file_url(const std::string &path) { return "file://" + path; }

}  // namespace

std::string chromium_path() {
    for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

std::string page_dom(const std::string &path) {
    Command command;
    command.words = chromium_words();
    command.words.push_back("--dump-dom");
    command.words.push_back(file_url(path));
    command.out = Sink::pipe();
    ChildProcess browser;
    if (!browser.start(command)) return "";
    browser.read_until(ChildProcess::Clock::now() + std::chrono::seconds(90));
    std::string dom = browser.out();
    browser.wait();
    return dom;
}

bool page_screenshot(const std::string &path, const std::string &png, int width, int height) {
    Command command;
    command.words = chromium_words();
    command.words.push_back("--hide-scrollbars");
    command.words.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
    command.words.push_back("--screenshot=" + png);
    command.words.push_back(file_url(path));
    ChildProcess browser;
    if (!browser.start(command)) return false;
    browser.read_until(ChildProcess::Clock::now() + std::chrono::seconds(90));
    browser.wait();
    // The browser's exit status plays no part: the file being there is the whole test, so png must
    // name a file that does not exist before the call.
    return file_exists(png);
}

}  // namespace logtest
