// The POSIX side of a file made new in the output folder: its descriptor.
#pragma once

#include "tools/log/files/output.h"

namespace sensorlog::files {

struct NewFile::System {
    int fd = -1;
};

}  // namespace sensorlog::files
