/*
 * Replaces malloc, calloc and realloc with versions that raise a counter while the switch is on,
 * then pass the request to glibc's own functions.
 */
#include "bench/allocation_count.h"

#include <cstddef>

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *pointer, size_t size);
extern "C" void __libc_free(void *pointer);

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

void count_allocations(bool on) { counting = on; }
long allocations_counted() { return allocations; }

extern "C" void *malloc(size_t size) {
    // Raised before the request, so one that fails counts too; calling malloc here would recurse.
    if (counting) ++allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *pointer, size_t size) {
    if (counting) ++allocations;
    return __libc_realloc(pointer, size);
}
extern "C" void free(void *pointer) { __libc_free(pointer); }
