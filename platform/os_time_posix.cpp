#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <ctime>

#include "platform/system_time.h"

namespace {

constexpr int MAX_OBJECTS = 256;

struct LoadedObjects {
    const char *names[MAX_OBJECTS];
    int count;
};

int note_object(dl_phdr_info *info, size_t /*size*/, void *data) {
    auto *objects = static_cast<LoadedObjects *>(data);
    // The program itself has no name here, and offers no clock.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' && objects->count < MAX_OBJECTS)
        objects->names[objects->count++] = info->dlpi_name;
    return 0;
}

}  // namespace

void system_sleep_ms(uint32_t ms) {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted sleep goes on with the time still left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

uint32_t system_tick_ms(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

// The program's driver library is loaded with its symbols kept local to it,
// out of the global lookup's reach, so each loaded library is opened again by
// name, without loading anything, and asked for the function.
const LibraryClock *offered_library_clock(void) {
    LoadedObjects objects{};
    dl_iterate_phdr(note_object, &objects);
    for (int i = 0; i < objects.count; i++) {
        void *object = dlopen(objects.names[i], RTLD_LAZY | RTLD_NOLOAD);
        if (object == nullptr) continue;
        auto offer = reinterpret_cast<LibraryClockFunction>(dlsym(object, LIBRARY_CLOCK_FUNCTION));
        const LibraryClock *clock = offer != nullptr ? offer() : nullptr;
        dlclose(object);
        if (offer != nullptr) return clock;
    }
    return nullptr;
}
