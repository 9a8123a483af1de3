// Counts the heap allocations the program's own code makes: session
// opening, a pass with a one-shot report, a pass with a whole logging run,
// and closing, against a driver that needs no heap itself.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/main_loop.h"
#include "wire/session.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *pointer, size_t size);
extern "C" void __libc_free(void *pointer);

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

extern "C" void *malloc(size_t size) {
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

int main() {
    FILE *console = fdopen(dup(fileno(stdout)), "w");
    // As the program runs: unbuffered standard output, here thrown away.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    setvbuf(stdout, nullptr, _IONBF, 0);
    counting = true;
    for (int pass = 0; pass < 2; pass++) {
        int portnum = session_open_string("{3,5}");
        network_pass(portnum);
        session_close(portnum);
    }
    counting = false;
    fprintf(console, "heap allocations made by the program's own code over two passes "
                     "(a one-shot report and a 2000-sample logging run): %ld\n", allocations);
    return 0;
}
