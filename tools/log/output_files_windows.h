// The Windows side of a file made new in the output folder: its handle.
#pragma once

#include <windows.h>

#include "tools/log/output_files.h"

namespace sensorlog {

struct NewFile::System {
    HANDLE file = INVALID_HANDLE_VALUE;
};

}  // namespace sensorlog
