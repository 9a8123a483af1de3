#!/usr/bin/env bash
# Builds sensortest with the simulated network beside it and runs it.
# Stop it with Ctrl-C. WIRESIM_CONFIG may name another network description.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}"
echo "building sensortest ..." >&2
cmake -S . -B build/run -DSENSORTEST_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/run -j"$(nproc)" >/dev/null
exec build/run/bin/sensortest
