#!/usr/bin/env bash
# Builds sensortest and runs it: on the default simulated network, or with
# --hardware on real serial adapters through the serial driver (COMn is the
# device in ONEWIRE_COMn, else /dev/ttyS<n-1>). Stop it with Ctrl-C.
# WIRESIM_CONFIG may name another simulated network description.
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/run/bin/sensortest
case "${1:-}" in
    --hardware) program=build/run/serial/sensortest ;;
    "") ;;
    *) echo "usage: $0 [--hardware]" >&2; exit 2 ;;
esac
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}"
echo "building sensortest ..." >&2
cmake -S . -B build/run -DSENSORTEST_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/run -j"$(nproc)" >/dev/null
exec "$program"
