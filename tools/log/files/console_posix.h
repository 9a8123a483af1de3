// The stop's descriptor, for the POSIX log source's wait.
#pragma once

namespace sensorlog::files {

// A descriptor that becomes readable when a stop is asked; -1 where there is none.
int stop_fd();

}  // namespace sensorlog::files
