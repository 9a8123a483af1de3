// The Windows side of a file made new in the output folder: its handle.
#pragma once

#include <windows.h>

#include "tools/log/files/output.h"

namespace sensorlog::files {

struct NewFile::System {
    HANDLE file = INVALID_HANDLE_VALUE;
};

}  // namespace sensorlog::files
