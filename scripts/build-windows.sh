#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program, sensortest.exe, and the log tool,
# sensortest-log.exe, into build/windows/bin, and beside a copy of the program
# each of the two IBFS32.dll: the simulated network in bin/sim, the open
# serial driver in bin/serial.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages cmake make libtomlplusplus-dev g++-mingw-w64-i686-posix binutils-mingw-w64-i686
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DSENSORTEST_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/windows -j"$(nproc)" >/dev/null
echo "built build/windows/bin/sensortest.exe and sensortest-log.exe, with the simulated network in build/windows/bin/sim/"
echo "and the serial driver in build/windows/bin/serial/ (each folder: sensortest.exe and its IBFS32.dll)"
