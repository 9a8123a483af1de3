// The driver library's exported calls are answered by one process-wide
// driver core, which each driver library makes in its own way.
#pragma once

#include "core/driver_core.h"

namespace core {

// The library's driver core, made on first use. Defined by each library.
DriverCore &library_core();

}  // namespace core
