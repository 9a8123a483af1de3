// gnuplot started on Windows: its commands on its standard input, its
// picture on its standard output.
#pragma once

#include <windows.h>

#include <string>

namespace sensorlog::picture {

// Starts program with script on its standard input, its standard output
// going to output and its errors to ours. It runs in a process group of its
// own, so that the Ctrl-C that stops the tool leaves it to draw the last
// picture. The script is written by a thread of its own, so that a child
// that does not read cannot hold the tool up. The child's process handle,
// or null with the reason in failure.
HANDLE start_with_script(const std::string &program, const std::string &script, HANDLE output,
                         std::string &failure);

// What a child's exit code says: "" for 0.
std::string exit_failure(HANDLE process);

// The message of a child stopped for taking longer than limit_s seconds.
std::string took_too_long(long long limit_s);

}  // namespace sensorlog::picture
