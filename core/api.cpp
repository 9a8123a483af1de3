// The calls of the driver library (wire/driver_calls.h), exported under their
// plain names and answered by the library's driver core.
#include <cstdint>

#include "core/api.h"
#include "wire/driver_calls.h"

using core::library_core;

namespace {

// No exception leaves the library: a call that cannot be answered (the
// library could not make its tables) answers 0, as a call that failed.
template <typename Call>
auto guarded(Call call) noexcept -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        return 0;
    }
}

}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): the lists are pasted as they are.
#define EXPORT_CALL(result, name, method, params, args) \
    DRIVER_EXPORT result DRIVER_CALL name params { return guarded([&] { return library_core().method args; }); }
DRIVER_CALLS(EXPORT_CALL)
#undef EXPORT_CALL
// NOLINTEND(bugprone-macro-parentheses)
