#include "app/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "wire/types.h"

namespace {

int output_failing;  // TRUE from a failed write up to the next one that works
int lines_lost;      // line ends among the texts lost since then

int line_ends(const char *format) {
    int count = 0;
    for (const char *c = format; *c != '\0'; c++)
        if (*c == '\n') count++;
    return count;
}

void output_failed(int code, const char *format) {
    if (!output_failing)
        output_notice("sensortest: cannot write to standard output: %s; the lines are lost until it can be written "
                      "again\n",
                      code != 0 ? strerror(code) : "unknown error");
    output_failing = TRUE;
    lines_lost += line_ends(format);
}

void output_written(void) {
    if (!output_failing) return;
    output_notice("sensortest: standard output can be written again; %i %s lost\n", lines_lost,
                  lines_lost == 1 ? "line was" : "lines were");
    output_failing = FALSE;
    lines_lost = 0;
}

}  // namespace

int output_print(const char *format, ...) {
    va_list args;
    va_start(args, format);
    errno = 0;
    int written = vprintf(format, args);
    va_end(args);
    // Standard output is unbuffered: a failure shows at once, in the call
    // that wrote the text.
    if (written < 0 || ferror(stdout)) {
        int code = errno;
        // The next write is tried afresh: the disk may have been cleared.
        clearerr(stdout);
        output_failed(code, format);
        return FALSE;
    }
    output_written();
    return TRUE;
}

void output_notice(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}
