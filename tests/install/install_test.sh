#!/usr/bin/env bash
# The installed tree as a user gets it: cmake --install of the build into a
# scratch prefix, its layout, and the installed commands run from bin/ (the
# programs through their links, so each must still find its own library).
# Arguments: the build folder, the version the build was given.
set -euo pipefail
build=$1
version=$2
work=$build/install-test
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
program_pid=""
emulator_pid=""
cleanup() {
    [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
    [ -z "$emulator_pid" ] || kill "$emulator_pid" 2>/dev/null || true
}
trap cleanup EXIT

echo "== layout"
[ "$(readlink "$prefix/bin/sensortest")" = ../lib/sensortest/serial/sensortest ] ||
    fail "bin/sensortest is not the relative link to lib/sensortest/serial/sensortest"
[ "$(readlink "$prefix/bin/sensortest-sim")" = ../lib/sensortest/sim/sensortest ] ||
    fail "bin/sensortest-sim is not the relative link to lib/sensortest/sim/sensortest"
for file in lib/sensortest/serial/sensortest lib/sensortest/serial/libibfs32.so \
            lib/sensortest/sim/sensortest lib/sensortest/sim/libibfs32.so \
            bin/onewire-emulator bin/sensortest-log \
            share/doc/sensortest/README.md share/doc/sensortest/swinging-sensor.toml share/doc/sensortest/limits-example.toml \
            share/doc/sensortest/copyright; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for page in sensortest sensortest-sim onewire-emulator sensortest-log; do
    gzip -t "$prefix/share/man/man1/$page.1.gz" 2>/dev/null || fail "no gzip'd manual page $page.1.gz"
    gzip -dc "$prefix/share/man/man1/$page.1.gz" | grep -q '^\.SH EXIT STATUS' || fail "$page.1 has no exit codes"
done
strays=$(find "$prefix" -name 'libibfs32.so*' ! -path "$prefix/lib/sensortest/serial/*" ! -path "$prefix/lib/sensortest/sim/*")
[ -z "$strays" ] || fail "a driver library outside the private folders: $strays"

echo "== --version and --help"
for tool in onewire-emulator sensortest-log; do
    [ "$("$prefix/bin/$tool" --version)" = "$tool $version" ] || fail "$tool --version does not print '$tool $version'"
    "$prefix/bin/$tool" --help >"$work/help.out" 2>"$work/help.err" || fail "$tool --help does not exit 0"
    grep -q "^usage: $tool " "$work/help.out" || fail "$tool --help prints no usage on standard output"
    [ ! -s "$work/help.err" ] || fail "$tool --help writes to standard error"
done

echo "== sensortest-sim, no adapter in the description"
printf '[sim]\nbus_time = false\n' >"$work/no-adapter.toml"
status=0
WIRESIM_CONFIG=$work/no-adapter.toml "$prefix/bin/sensortest-sim" <&- >"$work/sim.out" 2>"$work/sim.err" || status=$?
[ "$status" -eq 0 ] || fail "sensortest-sim exited with $status: $(cat "$work/sim.err")"
for n in $(seq 1 20); do echo "ERROR com$n"; done >"$work/sim.expected"
diff "$work/sim.expected" "$work/sim.out" || fail "sensortest-sim did not print ERROR com1 to ERROR com20"

echo "== sensortest against the installed onewire-emulator on the default network"
# The emulator ends when its standard input, this script's pipe, closes.
coproc emulator { exec "$prefix/bin/onewire-emulator" --links "$work/links" --watch-stdin 2>"$work/emulator.err"; }
emulator_pid=$emulator_PID
line=""
while [ "$line" != ready ]; do
    # A deadline only against a hang: the emulator is ready in milliseconds.
    read -r -t 60 line <&"${emulator[0]}" || fail "the emulator did not get ready: $(cat "$work/emulator.err")"
done
ports=()
for n in $(seq 1 20); do
    if [ "$n" -eq 3 ]; then ports+=("ONEWIRE_COM3=$work/links/COM3"); else ports+=("ONEWIRE_COM$n=none"); fi
done
# Made first: the program's own redirection may come after the first look.
: >"$work/serial.out"
env "${ports[@]}" "$prefix/bin/sensortest" <&- >>"$work/serial.out" 2>"$work/serial.err" &
program_pid=$!
# Up to the end of the first pass's one-shot report; the program then runs
# on until it is stopped.
wanted=17
deadline=$((SECONDS + 120))
while [ "$(wc -l <"$work/serial.out")" -lt "$wanted" ]; do
    kill -0 "$program_pid" 2>/dev/null || fail "sensortest ended: $(cat "$work/serial.out" "$work/serial.err")"
    [ "$SECONDS" -lt "$deadline" ] || fail "sensortest printed too little: $(cat "$work/serial.out")"
    sleep 0.1
done
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""
cat >"$work/serial.expected" <<'LINES'
ERROR com1
ERROR com2
ow found on com3
5666554433221128
82060504030201A2
VALUES
ac1 408
ac2 -72
ac3 -14383
ac4 33741
ac5 40125
ac6 23153
b1 6190
b2 4
mb -32768
mc -8711
md 2868
LINES
# The sensor's values drift and carry noise: only their form is fixed.
head -n "$wanted" "$work/serial.out" |
    sed -E 's/^[0-9]+\.[0-9]{2} hPa, -?[0-9]+\.[0-9]{2} °C$/VALUES/' >"$work/serial.first"
diff "$work/serial.expected" "$work/serial.first" || fail "sensortest's first pass differs"
exec {emulator[1]}>&-
wait "$emulator_pid" || fail "the emulator did not end cleanly when its input closed"
emulator_pid=""
echo "all good"
