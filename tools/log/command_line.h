// sensortest-log's command line: which mode it asks for, with what, and
// its usage, mode by mode.
#pragma once

#include <string>
#include <vector>

#include "outcome/outcome.h"
#include "tools/log/following/mode.h"
#include "tools/log/publishing/metrics_start.h"
#include "tools/log/publishing/mqtt_start.h"
#include "tools/log/report/mode.h"

namespace sensorlog::command_line {

enum class Mode { table, follow, report };

// A saved log's table, and its picture.
struct TableOptions {
    std::string log_path;   // "-": standard input
    std::string plot_path;  // empty: no picture
    int width = 1200;
    int height = 900;
};

struct Command {
    Mode mode = Mode::table;
    std::string print;  // not empty: all there is to do is print it (--help, --version)
    bool json = false;  // the table as JSON lines (the table and --follow)
    TableOptions table;
    following::FollowOptions following;
    publishing::MqttOptions mqtt;
    publishing::MetricsOptions metrics;
    report::ReportOptions report;
};

// The mode the words ask for: --report or --follow anywhere among them, else
// the table.
Mode mode_of(const std::vector<std::string> &args);

// The command that prints the usage of a mode: "sensortest-log --follow --help".
std::string help_command(Mode mode);

// The command the words (without the program's name) give, or what is wrong
// with them in one line.
outcome::Result<Command> read_command_line(const std::vector<std::string> &args);

}  // namespace sensorlog::command_line
