// Counts the heap allocations the program's own code makes: session
// opening, a pass with a one-shot report, a pass with a whole logging run,
// and closing, against a driver that needs no heap itself.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/main_loop.h"
#include "bench/allocation_count.h"
#include "wire/session.h"

int main() {
    FILE *console = fdopen(dup(fileno(stdout)), "w");
    // As the program runs: unbuffered standard output, here thrown away.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    setvbuf(stdout, nullptr, _IONBF, 0);
    count_allocations(true);
    for (int pass = 0; pass < 2; pass++) {
        int portnum = session_open_string("{3,5}");
        network_pass(portnum);
        session_close(portnum);
    }
    count_allocations(false);
    fprintf(console, "heap allocations made by the program's own code over two passes "
                     "(a one-shot report and a 2000-sample logging run): %ld\n", allocations_counted());
    return 0;
}
