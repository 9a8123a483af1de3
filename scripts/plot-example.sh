#!/usr/bin/env bash
# Remakes the README's picture, docs/logging-run.png: runs sensortest on the
# swinging, noisy sensor of docs/swinging-sensor.toml under libfaketime
# (10000 times faster) for one whole logging run and the start of the
# next, stops it, and plots the saved log with sensortest-log.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}" faketime gnuplot-nox
echo "building sensortest and sensortest-log ..." >&2
cmake -S . -B build/run -DSENSORTEST_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/run -j"$(nproc)" >/dev/null

log=build/run/swinging-sensor.log
samples_wanted=2600  # the first run's 2000 samples (less the missing ones) and some of the second
echo "running sensortest until $samples_wanted logging samples are printed ..." >&2
# A session of its own, so that the program and the time-faking wrapper
# around it are stopped together.
WIRESIM_CONFIG=docs/swinging-sensor.toml setsid faketime -f '+0 x10000' build/run/bin/sensortest >"$log" &
pid=$!
deadline=$((SECONDS + 120))
while [ "$(grep -cE 'C  \([0-9]+\)$' "$log")" -lt "$samples_wanted" ]; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$pid" 2>/dev/null; then
        kill -TERM -- "-$pid" 2>/dev/null || true
        echo "sensortest did not print $samples_wanted logging samples in time; see $log" >&2
        exit 1
    fi
    sleep 0.1
done
kill -TERM -- "-$pid"
wait "$pid" 2>/dev/null || true

build/run/bin/sensortest-log --plot docs/logging-run.png --size 1200x800 "$log" >build/run/swinging-sensor.csv
echo "wrote docs/logging-run.png (table: build/run/swinging-sensor.csv)" >&2
