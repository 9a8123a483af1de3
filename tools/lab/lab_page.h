// The lab's pages in the output folder: index.html, one row a bench, and
// sensor-ROM.html, every run of one sensor on any bench. Each is written
// whole to a file made new beside it and renamed over the old one, so a
// browser never reads half a page; each reloads itself.
#pragma once

#include <string>
#include <vector>

#include "outcome/outcome.h"
#include "tools/lab/lab_store.h"

namespace sensorlab {

// A logging run's samples are numbered 0 to 1999.
constexpr int LAST_SAMPLE = 1999;

std::string index_page(const std::vector<BenchRow> &benches, const std::string &now, const std::string &trouble);
std::string sensor_page(const std::string &sensor, const std::vector<RunRow> &runs, const std::string &now);
// The file name of a sensor's page: "sensor-82060504030201A2.html"; the ROM
// number's characters other than letters and digits become '_'.
std::string sensor_page_name(const std::string &sensor);

// Writes text as dir/name through a new temporary file renamed over it;
// the reason when it cannot.
outcome::Done write_page(const std::string &dir, const std::string &name, const std::string &text);

}  // namespace sensorlab
