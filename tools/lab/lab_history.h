// A sensor's runs on every bench, as the history command prints them: a
// table for people, or one JSON object a line for scripts.
#pragma once

#include <string>
#include <vector>

#include "tools/lab/lab_store.h"

namespace sensorlab {

std::string history_table(const std::vector<RunRow> &runs);
std::string history_json(const std::vector<RunRow> &runs);

}  // namespace sensorlab
