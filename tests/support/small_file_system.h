// A file system that fills up, for the tests of a full disk: a small tmpfs
// mounted for the test's process and the programs it starts, in a mount
// namespace of its own that no one else sees.
#pragma once

#include <string>

// Mounts a 2 MB tmpfs on folder: the reason when the system does not let
// it, else "".
std::string mount_small_file_system(const std::string &folder);
// Fills the file system of folder: the path of the file that does it.
std::string fill_file_system(const std::string &folder);
