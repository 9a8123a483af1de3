// Counts the heap allocations made while counting is on, by standing in for
// the C library's allocation functions in the benchmark that links it.
#pragma once

void count_allocations(bool on);
long allocations_counted();
