// Every line the program prints goes through here: its output to standard
// output, its notices to standard error. A write to standard output that
// fails (a full disk, a file grown to its size limit) is named once on
// standard error with the system's reason, and once more when writes go
// through again; the program runs on either way, and the text of the lines
// that do reach the output is exactly what printf would have written.
#pragma once

#include <cstdio>  // the compiler's printf flavour (MinGW has two)

#if defined(__MINGW_PRINTF_FORMAT)
#define OUTPUT_PRINTF_FORMAT __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#else
#define OUTPUT_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#endif

// printf to standard output. Returns TRUE when the text was written.
int output_print(const char *format, ...) OUTPUT_PRINTF_FORMAT;

// printf to standard error, for a notice beside the output (a stretch of
// samples that could not be read). A notice that cannot be written is lost.
void output_notice(const char *format, ...) OUTPUT_PRINTF_FORMAT;
