// The driver library's exported calls are answered by one process-wide
// driver core, which each driver library makes in its own way.
#pragma once

#include "core/driver_core.h"

// A C function the driver library exports.
#ifdef _WIN32
#define DRIVER_EXPORT extern "C" __declspec(dllexport)
#else
#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace core {

// The library's driver core, made on first use. Defined by each library.
DriverCore &library_core();

}  // namespace core
