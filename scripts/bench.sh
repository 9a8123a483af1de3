#!/usr/bin/env bash
# Builds the benchmarks and prints their figures: the one-shot report's time
# against what the protocol needs, the CPU time per logging sample and of a
# whole logging run in virtual time, peak memory, heap allocations, what the
# simulator costs to search a bus, and what the serial driver costs against the adapter emulator behind links of
# several latencies and through a network serial server, and how fast and
# how soon the log tool publishes through a local MQTT broker, and how fast
# the lab's collector stores what 20 benches publish.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev faketime ser2net mosquitto mosquitto-clients postgresql
cmake -S . -B build/bench -DSENSORTEST_TESTS=OFF -DSENSORTEST_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j"$(nproc)" >/dev/null
bin=build/bench/bin
echo "== one-shot report against the protocol's own time"
$bin/bench_report
echo "== the program through a whole logging run (fast time)"
$bin/bench_program
echo "== the program through a whole logging run in virtual time"
$bin/bench_virtual_run
echo "== the program's own heap use"
$bin/bench_heap
echo "== heap allocations and processor time per logging sample: the simulated network, then the serial driver"
$bin/bench_sample_sim
build/bench/serial/bench_sample_serial
echo "== the simulator searching a bus (real_bus_ms: what a standard-speed bus would take)"
$bin/bench_search
echo "== the log tool's report: one logging run of 2000 samples, a log of 100 runs, and the figures of a run alone"
$bin/bench_log_report
echo "== sensortest-log on a saved log: the table and --report --out at 10 000, 100 000 and 1 000 000 lines, wall time and peak memory, beside awk printing the same table"
$bin/bench_log_offline
echo "== the serial driver against the adapter emulator: a pass behind links of 0, 1, 16 and 32 ms at the chosen and forced rates, through ser2net, searches of 10 and 100 devices"
$bin/bench_serial
echo "== the adapter emulator waiting for a host"
$bin/bench_emulator_idle
echo "== sensortest-log --follow: a million lines through a pipe, memory at 10 000 and 1 000 000 lines, the end of input to the exit with the last picture and gnuplot's memory, the delay to the table, idle CPU over 60 s"
$bin/bench_log_follow
echo "== sensortest-log publishing through a local mosquitto: a whole run of 2000 samples, and the delay of a line"
$bin/bench_log_mqtt
echo "== sensortest-lab through a local mosquitto: 20 benches at once into SQLite and PostgreSQL, a sample's delay to its row, memory after 1 000 000 samples"
$bin/bench_lab_collect
