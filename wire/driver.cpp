/*
 * Loads the 1-Wire driver library at run time and forwards the program's calls to it. driver_load
 * opens the library and fills a table of function pointers; the functions in namespace driver then
 * call through that table. The pointers start null, so driver_load must have returned TRUE before
 * any of them is called. Windows and POSIX each supply open_library, find_function and
 * missing_reason, and the rest is shared.
 */
#include "wire/driver.h"

#include <cstdio>
#include <cstring>

#include "wire/types.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// The library's functions, once bound.
// NOLINTBEGIN(bugprone-macro-parentheses): the lists are pasted as they are.
#define DECLARE_POINTER(result, name, method, params, args) result(DRIVER_CALL *name) params = nullptr;
// One pointer for each entry of DRIVER_CALLS, named after the library function, so BIND and
// FORWARD can reach it by name.
struct {
    DRIVER_CALLS(DECLARE_POINTER)
} bound;
#undef DECLARE_POINTER
// NOLINTEND(bugprone-macro-parentheses)

#ifdef _WIN32

const char DRIVER_LIBRARY[] = "IBFS32.dll";
HMODULE library;

// The system's text for its last error, without the trailing line break.
const char *system_reason(void) {
    // Static because the caller gets a pointer to it; the next call overwrites the text.
    static char reason[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  GetLastError(), 0, reason, sizeof reason, nullptr);
    while (length > 0 && (reason[length - 1] == '\r' || reason[length - 1] == '\n' || reason[length - 1] == ' '))
        reason[--length] = '\0';
    if (length == 0) snprintf(reason, sizeof reason, "system error %lu", GetLastError());
    return reason;
}

int open_library(void) {
    // The standard search order looks in the program's own folder first.
    library = LoadLibraryA(DRIVER_LIBRARY);
    if (library == nullptr) {
        fprintf(stderr, "sensortest: cannot load the driver library %s: %s\n", DRIVER_LIBRARY, system_reason());
        return FALSE;
    }
    return TRUE;
}

void *find_function(const char *name) { return reinterpret_cast<void *>(GetProcAddress(library, name)); }

// Reads the thread's last error, so it must be called straight after the failed lookup.
const char *missing_reason(void) { return system_reason(); }

#else

const char DRIVER_LIBRARY[] = "libibfs32.so";
void *library;

// Writes "<folder of the running executable>/<DRIVER_LIBRARY>" into path.
int library_path(char *path, size_t size) {
    // readlink adds no terminator, so one byte is kept free for the null written below.
    ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length <= 0) return FALSE;
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    if (slash == nullptr) return FALSE;
    // The length of the folder with its slash: for "/opt/tool/sensortest" the slash is at 9 and
    // folder is 10, leaving size - 10 bytes for the library's name.
    size_t folder = static_cast<size_t>(slash + 1 - path);
    int written = snprintf(slash + 1, size - folder, "%s", DRIVER_LIBRARY);
    // snprintf returns the length it wanted to write, so a value that reaches the space left means
    // the name was cut short.
    return written > 0 && static_cast<size_t>(written) < size - folder ? TRUE : FALSE;
}

int open_library(void) {
    static char path[4096];
    if (!library_path(path, sizeof path)) {
        fprintf(stderr, "sensortest: cannot load the driver library %s: the program's own folder is unknown\n",
                DRIVER_LIBRARY);
        return FALSE;
    }
    // The path contains a slash, so dlopen searches no library folders. RTLD_NOW makes unresolved
    // symbols fail here rather than at a later call.
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "sensortest: cannot load the driver library %s: %s\n", DRIVER_LIBRARY, dlerror());
        return FALSE;
    }
    return TRUE;
}

void *find_function(const char *name) {
    // Clears any older error, so that missing_reason reports only on this lookup.
    dlerror();
    return dlsym(library, name);
}

const char *missing_reason(void) {
    const char *reason = dlerror();
    // dlerror has nothing to say when a symbol exists but its address is null.
    return reason != nullptr ? reason : "not exported";
}

#endif

}  // namespace

int driver_load(void) {
    if (!open_library()) return FALSE;
    // A missing function clears this but does not stop the loop, so one start names every function
    // that is missing.
    int complete = TRUE;
// The name in the list serves as both the pointer's name and the string looked up; decltype gives
// the cast the right signature and calling convention.
#define BIND(result, name, method, params, args)                                                          \
    bound.name = reinterpret_cast<decltype(bound.name)>(find_function(#name));                            \
    if (bound.name == nullptr) {                                                                          \
        fprintf(stderr, "sensortest: the driver library %s has no function %s: %s\n", DRIVER_LIBRARY, #name, \
                missing_reason());                                                                        \
        complete = FALSE;                                                                                 \
    }
    DRIVER_CALLS(BIND)
#undef BIND
    return complete;
}

namespace driver {

// Each entry becomes a plain function. TMTouchByte(h, byte), for example, returns
// bound.TMTouchByte(h, byte), with no check of the pointer.
#define FORWARD(result, name, method, params, args) \
    result name params { return bound.name args; }
DRIVER_CALLS(FORWARD)
#undef FORWARD

}  // namespace driver
