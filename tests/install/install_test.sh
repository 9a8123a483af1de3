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
            bin/onewire-emulator bin/sensortest-log bin/sensortest-lab \
            share/doc/sensortest/README.md share/doc/sensortest/swinging-sensor.toml share/doc/sensortest/limits-example.toml \
            share/doc/sensortest/copyright; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for page in sensortest sensortest-sim onewire-emulator sensortest-log sensortest-lab; do
    gzip -t "$prefix/share/man/man1/$page.1.gz" 2>/dev/null || fail "no gzip'd manual page $page.1.gz"
    gzip -dc "$prefix/share/man/man1/$page.1.gz" | grep -q '^\.SH EXIT STATUS' || fail "$page.1 has no exit codes"
done
# The installed README is the users': no tree or build folders to run from.
! grep -nE 'scripts/|build/' "$prefix/share/doc/sensortest/README.md" ||
    fail "the installed README sends its reader to the source tree"
strays=$(find "$prefix" -name 'libibfs32.so*' ! -path "$prefix/lib/sensortest/serial/*" ! -path "$prefix/lib/sensortest/sim/*")
[ -z "$strays" ] || fail "a driver library outside the private folders: $strays"

echo "== --version and --help"
for tool in onewire-emulator sensortest-log sensortest-lab; do
    [ "$("$prefix/bin/$tool" --version)" = "$tool $version" ] || fail "$tool --version does not print '$tool $version'"
    "$prefix/bin/$tool" --help >"$work/help.out" 2>"$work/help.err" || fail "$tool --help does not exit 0"
    grep -q "^usage: $tool " "$work/help.out" || fail "$tool --help prints no usage on standard output"
    [ ! -s "$work/help.err" ] || fail "$tool --help writes to standard error"
done

echo "== sensortest-sim, no adapter in the description, with and without arguments (which it ignores)"
printf '[sim]\nbus_time = false\n' >"$work/no-adapter.toml"
for n in $(seq 1 20); do echo "ERROR com$n"; done >"$work/sim.expected"
for arguments in "" "--bogus" "-x --links"; do
    status=0
    # shellcheck disable=SC2086
    WIRESIM_CONFIG=$work/no-adapter.toml "$prefix/bin/sensortest-sim" $arguments <&- >"$work/sim.out" 2>"$work/sim.err" ||
        status=$?
    [ "$status" -eq 0 ] || fail "sensortest-sim $arguments exited with $status: $(cat "$work/sim.err")"
    [ ! -s "$work/sim.err" ] || fail "sensortest-sim $arguments wrote to standard error: $(cat "$work/sim.err")"
    diff "$work/sim.expected" "$work/sim.out" || fail "sensortest-sim $arguments did not print ERROR com1 to ERROR com20"
done

echo "== an unknown option and a missing value, command by command"
# sensortest-log names them so from its follow mode on.
log_tool_named=no
"$prefix/bin/sensortest-log" --help | grep -q -- --follow && log_tool_named=yes
printf 'ERROR com1\n' >"$work/a.log"
# Each case: the command and its arguments, the first line it must print on
# standard error (exit code 2), and whether it waits for the log tool's
# follow mode.
cases=(
    "onewire-emulator -x|onewire-emulator: unknown option '-x'; see --help|no"
    "onewire-emulator --bogus $work/no-adapter.toml|onewire-emulator: unknown option '--bogus'; see --help|no"
    "onewire-emulator --links|onewire-emulator: --links needs a value; see --help|no"
    "onewire-emulator --watch-stdin --stats|onewire-emulator: --stats needs a value; see --help|no"
    "sensortest-log --plot|sensortest-log: --plot needs a value|no"
    "sensortest-log --bogus $work/a.log|sensortest-log: unknown option '--bogus'|yes"
    "sensortest-log -x $work/a.log|sensortest-log: unknown option '-x'|yes"
    "sensortest-log --follow --out|sensortest-log: --out needs a value|yes"
)
for case in "${cases[@]}"; do
    IFS='|' read -r command_line expected waits <<<"$case"
    if [ "$waits" = yes ] && [ "$log_tool_named" = no ]; then
        echo "skipped until the log tool's follow mode: $command_line"
        continue
    fi
    read -r -a words <<<"$command_line"
    status=0
    "$prefix/bin/${words[0]}" "${words[@]:1}" </dev/null >"$work/option.out" 2>"$work/option.err" || status=$?
    [ "$status" -eq 2 ] || fail "$command_line: exit code $status, not 2"
    [ "$(head -1 "$work/option.err")" = "$expected" ] ||
        fail "$command_line: says '$(head -1 "$work/option.err")', not '$expected'"
done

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

echo "== the installed sensortest on a device its user may not open"
# Tests run as root, whom no permission stops: the program runs as nobody,
# outside the group of the emulator's terminal.
device=$(readlink -f "$work/links/COM3")
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "skipped: it needs root and setpriv to run the program as another user"
elif ! "${nobody[@]}" test -x "$prefix/bin/sensortest"; then
    echo "skipped: the user nobody cannot reach the installed tree under $prefix"
else
    ports[2]="ONEWIRE_COM3=$device"
    advice="; the device belongs to the group dialout: join it with \`sudo usermod -aG dialout \$USER\` and log in again"
    # Each case: the device's mode, and what the message adds to the reason.
    for case in "660|$advice" "600|"; do
        IFS='|' read -r mode added <<<"$case"
        chgrp dialout "$device"
        chmod "$mode" "$device"
        "${nobody[@]}" env "${ports[@]}" "$prefix/bin/sensortest" <&- >"$work/denied.out" 2>"$work/denied.err" ||
            fail "sensortest as nobody failed: $(cat "$work/denied.err")"
        expected="serial driver: cannot open COM3 ($device): Permission denied$added"
        [ "$(cat "$work/denied.err")" = "$expected" ] ||
            fail "mode $mode: the message is '$(cat "$work/denied.err")', not '$expected'"
        grep -qx "ERROR com3" "$work/denied.out" || fail "mode $mode: COM3 did not print ERROR com3"
    done
fi
exec {emulator[1]}>&-
wait "$emulator_pid" || fail "the emulator did not end cleanly when its input closed"
emulator_pid=""
echo "all good"
