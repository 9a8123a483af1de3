#!/usr/bin/env bash
# Static analysis of the program, the driver core, the simulator, the serial
# driver, the emulator and the log tool: clang-tidy with the checked-in
# .clang-tidy, and cppcheck. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}" clang-tidy cppcheck
cmake -S . -B build/tidy -DSENSORTEST_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
sources=(app/*.cpp wire/*.cpp platform/os_time_posix.cpp core/*.cpp sim/*.cpp tools/log/*.cpp serial/*.cpp emulator/*.cpp)
echo "clang-tidy: ${#sources[@]} files"
printf '%s\n' "${sources[@]}" | xargs -P"$(nproc)" -n1 clang-tidy -p build/tidy --quiet 2>/dev/null
# The Windows byte port and the trace file's Windows side, as the cross
# compiler sees them: its target and its own header folders.
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
    headers=()
    for dir in $(i686-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
                 sed -n '/search starts here:/,/End of search list/p' | grep '^ '); do
        headers+=(-isystem "$dir")
    done
    for source in serial/port_windows.cpp serial/trace.cpp; do
        echo "clang-tidy: $source for 32-bit Windows"
        clang-tidy --quiet "$source" -- --target=i686-w64-mingw32 -std=c++17 -I. -nostdinc++ -nostdlibinc \
            "${headers[@]}" 2>/dev/null
    done
else
    echo "clang-tidy: serial/port_windows.cpp and serial/trace.cpp skipped, no cross compiler for Windows"
fi
echo "cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr \
    --suppressions-list=.cppcheck-suppressions --error-exitcode=1 --quiet -I . app wire platform core sim tools/log serial emulator
echo "no findings"
