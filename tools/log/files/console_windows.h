// The stop's event, for the Windows log source's wait.
#pragma once

#include <windows.h>

namespace sensorlog::files {

// An event that is set when a stop is asked; null before install_stop_signals().
HANDLE stop_event();

}  // namespace sensorlog::files
