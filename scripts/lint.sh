#!/usr/bin/env bash
# Static analysis of the program, the simulator and the emulator: clang-tidy with the
# checked-in .clang-tidy, and cppcheck. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/tidy -DSENSORTEST_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
sources=(app/*.cpp wire/*.cpp platform/os_time_posix.cpp core/*.cpp sim/*.cpp serial/*.cpp emulator/*.cpp)
echo "clang-tidy: ${#sources[@]} files"
printf '%s\n' "${sources[@]}" | xargs -P"$(nproc)" -n1 clang-tidy -p build/tidy --quiet 2>/dev/null
echo "cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr \
    --suppressions-list=.cppcheck-suppressions --error-exitcode=1 --quiet -I . app wire platform core sim serial emulator
echo "no findings"
