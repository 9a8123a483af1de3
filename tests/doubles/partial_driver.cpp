// A driver library that lacks one function, to show what the program says
// when its library is incomplete: every call of the list is made here and
// answers 0, and partial_driver.map keeps TMBlockStream out of the exports.
#include "wire/driver_calls.h"

#define EXPORT_CALL(result, name, method, params, args) \
    extern "C" __attribute__((visibility("default"))) result name params { return 0; }
DRIVER_CALLS(EXPORT_CALL)
#undef EXPORT_CALL
