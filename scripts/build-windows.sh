#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program, sensortest.exe, and the simulated
# network as a stand-in IBFS32.dll, into build/windows/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages cmake make libtomlplusplus-dev g++-mingw-w64-i686-posix binutils-mingw-w64-i686
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DSENSORTEST_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/windows -j"$(nproc)" >/dev/null
echo "built build/windows/bin/sensortest.exe and the simulated build/windows/bin/IBFS32.dll"
