// The processor time a running process has used so far, from /proc.
#pragma once

#include <sys/types.h>

// User and system time of pid in seconds; 0 when it cannot be read.
double cpu_seconds_of(pid_t pid);
