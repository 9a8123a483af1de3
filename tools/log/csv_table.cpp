#include "tools/log/csv_table.h"

#include <sstream>

namespace sensorlog {

std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string csv_table(const Log &log) {
    std::ostringstream table;
    table << "run,sample,minute,pressure_hpa,temperature_c,status\n";
    for (const Sample &sample : log.samples) {
        // One sample a minute from the start of the run: sample i is taken at minute i.
        table << sample.run << ',' << sample.number << ',' << sample.number << ',' << sample.pressure_text << ','
              << sample.temperature_text << ',' << csv_field(sample.status) << '\n';
    }
    return table.str();
}

}  // namespace sensorlog
