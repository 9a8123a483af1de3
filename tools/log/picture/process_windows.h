// gnuplot started on Windows: its commands on its standard input, its
// picture on its standard output.
#pragma once

#include <windows.h>

#include <string>

#include "outcome/outcome.h"

namespace sensorlog::picture {

// Starts program with script on its standard input, its standard output
// going to output and its errors to ours. It runs in a process group of its
// own, so that the Ctrl-C that stops the tool leaves it to draw the last
// picture. The script is written by a thread of its own, so that a child
// that does not read cannot hold the tool up. The child's process handle,
// or the reason it could not be started.
outcome::Result<HANDLE> start_with_script(const std::string &program, const std::string &script, HANDLE output);

// What a child's exit code says: done for 0.
outcome::Done exit_outcome(HANDLE process);

// The message of a child stopped for taking longer than limit_s seconds.
std::string took_too_long(long long limit_s);

}  // namespace sensorlog::picture
