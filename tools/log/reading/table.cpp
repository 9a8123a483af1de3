#include "tools/log/reading/table.h"

namespace sensorlog::reading {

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

std::string csv_header() { return "run,sample,minute,pressure_hpa,temperature_c,status\n"; }

std::string csv_row(const Sample &sample) {
    // One sample a minute from the start of the run: sample i is taken at minute i.
    std::string number = std::to_string(sample.number);
    return std::to_string(sample.run) + ',' + number + ',' + number + ',' + sample.pressure_text + ',' +
           sample.temperature_text + ',' + csv_field(sample.status) + '\n';
}

std::string csv_table(const Log &log) {
    std::string table = csv_header();
    for (const Sample &sample : log.samples) table += csv_row(sample);
    return table;
}

}  // namespace sensorlog::reading
