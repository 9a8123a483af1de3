// sensortest-log --follow: follows a log as it is written and keeps the
// table, the stamped log, the events, the picture and the page up to date.
#pragma once

#include <chrono>
#include <string>

#include "tools/log/following/events.h"

namespace sensorlog::following {

struct FollowOptions {
    std::string log_path;  // "-": standard input
    std::string out_dir;   // empty: standard output and standard error only
    std::string limits_path;  // TOML limits each run is checked against; empty: none
    std::chrono::milliseconds every{5 * 60 * 1000};  // the picture is redrawn this often
    std::chrono::milliseconds stall{3 * 60 * 1000};  // no line for longer than this is a stall
    int width = 1200;
    int height = 900;
    bool table_on_stdout = true;  // false: another writer (--json) has standard output
    bool fresh = false;  // the files a follower before left in out_dir are removed, not gone on with
};

// Follows until the log ends (standard input) or SIGINT/SIGTERM/SIGHUP;
// extra sinks receive the records too. Started on an output folder that a
// follower before wrote, it goes on with what that one kept: its files
// grow on, what it knew of the runs is rebuilt from log.txt, and the same
// followed file is read on from where it stopped. Returns the exit code: 0
// (a run that does not meet a limit is an event, not a failure of the
// tool), 2 when the limits cannot be read or the output folder cannot be
// made or written, or 5 when standard output could not be written and there
// is no output folder to go on with.
int follow_log(const FollowOptions &options, FollowSinks &extra);

}  // namespace sensorlog::following
