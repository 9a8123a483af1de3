#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, 45 by default), all at once. A crash fails the run and
# leaves the input that caused it in build/fuzz. With --build it only builds
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}"
need_clang_runtime
seconds=${FUZZ_SECONDS:-45}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DSENSORTEST_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$(nproc)" >/dev/null
# --build: only the targets, so that a caller can run them later beside
# other work.
[ "${1:-}" = --build ] && exit 0
status=0
pids=()
targets=(port_string sim_config sensor program_byte telnet)
for target in "${targets[@]}"; do
    mkdir -p "build/fuzz/corpus/$target"
    (cd build/fuzz && exec "bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        "corpus/$target" "../../tests/fuzz/corpus/$target" >"$target.log" 2>&1) &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "fuzz_$target: $(grep -E '^Done [0-9]+ runs' "build/fuzz/$target.log" | tail -1)"
    else
        echo "fuzz_$target FAILED:"
        grep -E -A12 'ERROR|runtime error|deadly signal' "build/fuzz/$target.log" | head -40
        status=1
    fi
done
exit $status
