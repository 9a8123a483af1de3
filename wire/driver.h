// The driver interface: the program's only door to the 1-Wire driver library.
// The library is bound at run time by driver_load(); every call of
// wire/driver_calls.h is declared here and forwards to the library function
// of the same name. Only the session and line modules call these.
#pragma once

#include <cstdint>

#include "wire/driver_calls.h"

// Size of the driver's opaque per-session state area.
constexpr int DRIVER_STATE_SIZE = 5120;

// Binds the driver library and all its functions. Returns TRUE when every
// function was found; otherwise writes a message naming the library and the
// missing piece to standard error and returns FALSE.
int driver_load(void);

namespace driver {

#define DECLARE_CALL(result, name, method, params, args) result name params;
DRIVER_CALLS(DECLARE_CALL)
#undef DECLARE_CALL

}  // namespace driver
