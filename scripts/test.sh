#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the POSIX build, and the
# 32-bit Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each phase's time, so that a slow one shows itself.
phase_name=""
phase_started=$SECONDS
end_phase() {
    if [ -n "$phase_name" ]; then echo "-- $phase_name: $((SECONDS - phase_started)) s"; fi
    phase_name=""
}
phase() {
    end_phase
    phase_name=$1
    phase_started=$SECONDS
    echo "== $1"
}
# Programs run quietly: Wine's, which would print its own notes.
quietly() { "$@" </dev/null >/dev/null 2>&1; }
# Wine's server, kept up through the phases that run Windows programs (see
# below), goes with the script however it ends.
finish() {
    end_phase
    quietly wineserver -k || true
}
trap finish EXIT

phase "packages the tests need"
. scripts/packages.sh
need_architecture i386
need_packages "${BUILD_PACKAGES[@]}" libgtest-dev googletest faketime \
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 \
    libbenchmark-dev clang clang-tidy cppcheck gnuplot-nox zlib1g-dev dpkg-dev zip unzip lintian ser2net chromium
# A real broker and subscriber for sensortest-log --mqtt, and jq to read its JSON.
need_packages mosquitto mosquitto-clients jq
# A real Prometheus that scrapes sensortest-log --metrics.
need_packages prometheus
# A real PostgreSQL server (initdb, pg_ctl) for sensortest-lab's tests.
need_packages postgresql
need_clang_runtime
# systemd-analyze, which checks the bench service's unit.
need_packages systemd
jobs=$(nproc)
root=$PWD

# Every build goes through the compiler cache; with the base folder set, and
# the build folder left out of the key of objects with debug information, a
# fresh clone of the same tree hits what an earlier one compiled.
need_packages ccache
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

# Wine keeps its own Windows folder in the build tree, made before the tests.
phase "Wine's Windows folder"
export WINEPREFIX=$root/build/wine WINEDEBUG=-all
if [ ! -d "$WINEPREFIX" ]; then
    mkdir -p build
    wineboot -i >build/wineboot.log 2>&1 || { cat build/wineboot.log; exit 1; }
fi

# The Windows build shares its folder with scripts/build-windows.sh: the same
# Release build, here with the tests too.
phase "Windows build"
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DSENSORTEST_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build build/windows -j"$jobs"

phase "POSIX build"
# The benchmarks are built with the tests (not run), so that none of them
# falls behind the code it measures.
cmake -S . -B build/test -DSENSORTEST_WINDOWS_BIN="$root/build/windows/bin" -DSENSORTEST_BENCH=ON >/dev/null
cmake --build build/test -j"$jobs"

# Most tests wait on a program, an emulator or Wine rather than compute:
# more of them run at once than there are cores. The Windows runs find
# Wine's server already up on no terminal of theirs, so that none of them
# waits for a server that holds its output to end, and it stays up until the
# script ends: a server that ends itself after a quiet spell can meet the
# next test's Windows program as it goes ("recvmsg: Connection reset by peer").
test_jobs=$((jobs * 3))
phase "tests: POSIX build, and the Windows program under Wine"
quietly wineserver -k || true  # one left by wineboot, which would end by itself
quietly wineserver -w || true
quietly wineserver -p || true
quietly wine cmd /c exit || true
ctest --test-dir build/test --output-on-failure -j"$test_jobs"

phase "tests: Windows build of the layer and simulator tests, under Wine"
ctest --test-dir build/windows --output-on-failure -j"$test_jobs"

phase "AddressSanitizer and UndefinedBehaviorSanitizer build, and the fuzzers'"
cmake -S . -B build/asan -DSENSORTEST_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$jobs"
scripts/fuzz.sh --build

# The fuzzers replay their committed corpus and make their fixed runs from a
# fixed seed while the sanitizer tests, which mostly wait, run beside them.
phase "tests: everything again with the sanitizers, and fuzzing beside them"
scripts/fuzz.sh >build/fuzz.out 2>&1 &
fuzz_pid=$!
# The time-faking preload comes before the sanitizer's runtime; that is harmless.
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j"$test_jobs"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat build/fuzz.out
[ "$fuzz_status" -eq 0 ]

phase "static analysis"
scripts/lint.sh

# Last, as it builds the Windows folder again without the tests.
phase "packages: the Debian package's files and lintian, the Windows zip"
scripts/package.sh >build/package.paths
tests/install/package_test.sh $(cat build/package.paths)
