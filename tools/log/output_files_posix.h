// The POSIX side of a file made new in the output folder: its descriptor.
#pragma once

#include "tools/log/output_files.h"

namespace sensorlog {

struct NewFile::System {
    int fd = -1;
};

}  // namespace sensorlog
