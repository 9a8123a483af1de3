// A page as a browser shows it: headless Chromium, its text (the DOM after
// the page is built) and a screenshot.
#pragma once

#include <string>

namespace logtest {

// Where Chromium is; empty when it is not installed.
std::string chromium_path();
// The page's DOM as text, as Chromium built it from the file at path.
std::string page_dom(const std::string &path);
// A screenshot of the page, width x height pixels, written to png; false when none was made.
bool page_screenshot(const std::string &path, const std::string &png, int width, int height);

}  // namespace logtest
