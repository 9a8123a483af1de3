// Text written into the log tool's HTML pages.
#pragma once

#include <string>

namespace sensorlog::text {

// Text made safe inside HTML: the markup's own characters as entities, every
// other byte as it is (the tool's own UTF-8 labels).
std::string html_text(const std::string &text);
// The same for text from the log, whose bytes outside ASCII (a code page 437
// degree sign) would be broken UTF-8 on the page: each is shown as '?'.
std::string html_ascii_text(const std::string &text);

}  // namespace sensorlog::text
