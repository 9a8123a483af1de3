// Paths of the build handed to the tests relative to the build folder, so
// that a test compiles the same in every clone of the tree and a compiler
// cache serves them all; made whole at run time. Every test program sits in
// a folder of its own right under the build folder (bin/, serial/).
#pragma once

#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

// A path relative to the build folder made whole ("" stays "").
inline std::string build_path(const std::string &relative) {
#ifdef _WIN32
    return relative;
#else
    if (relative.empty()) return relative;
    std::string self(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", &self[0], self.size() - 1);
    if (length <= 0) return relative;
    self.resize(static_cast<size_t>(length));
    std::string folder = self.substr(0, self.rfind('/'));
    return folder.substr(0, folder.rfind('/') + 1) + relative;
#endif
}
