#!/usr/bin/env bash
# The bench service as installed: the unit passes systemd-analyze verify and
# its hardening keeps the exposure low; the unit's own command line, with its
# variables and the installed example configuration (switched to the
# simulated network, as its comments say), runs a bench that systemd's
# SIGTERM stops cleanly, in real time; and the runner's refusals.
# Argument: the build folder.
set -euo pipefail
build=$1
work=$build/service-test
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
unit=$prefix/lib/systemd/system/sensortest@.service
example=$prefix/share/doc/sensortest/examples/bench.conf

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
runner_pid=""
cleanup() { [ -z "$runner_pid" ] || kill "$runner_pid" 2>/dev/null || true; }
trap cleanup EXIT

echo "== installed"
for file in lib/systemd/system/sensortest@.service lib/sensortest/sensortest-bench lib/sysusers.d/sensortest.conf \
            share/doc/sensortest/examples/bench.conf share/doc/sensortest/examples/70-onewire.rules; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/lib/sensortest/sensortest-bench" ] || fail "the runner is not executable"

echo "== systemd-analyze verify, and the exposure the hardening leaves"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian package systemd)"
# An instance of the template, as systemctl would load it; no manual pages
# looked up and no generators run, so that it works in a container too.
mkdir -p "$work/units"
cp "$unit" "$work/units/sensortest@bench.service"
status=0
systemd-analyze verify --man=no --generators=no "$work/units/sensortest@bench.service" >"$work/verify.out" 2>&1 ||
    status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/verify.out" ] || fail "systemd-analyze verify: $(cat "$work/verify.out")"
# 2.0 and below is what systemd calls OK for a service.
systemd-analyze security --offline=yes --threshold=20 "$work/units/sensortest@bench.service" >"$work/security.out" 2>&1 ||
    fail "the unit leaves too much exposed: $(tail -1 "$work/security.out")"
tail -1 "$work/security.out"

echo "== the service's user, as systemd-sysusers makes it (in a scratch root with this system's users)"
mkdir -p "$work/root/etc"
cp /etc/passwd /etc/group "$work/root/etc/"
systemd-sysusers --root="$work/root" "$prefix/lib/sysusers.d/sensortest.conf" >"$work/sysusers.out" 2>&1 ||
    fail "systemd-sysusers: $(cat "$work/sysusers.out")"
grep -q '^sensortest:x:[0-9]*:[0-9]*:[^:]*:/var/lib/sensortest:' "$work/root/etc/passwd" || fail "no user sensortest"
grep -Eq '^dialout:x:[0-9]+:(.*,)?sensortest(,|$)' "$work/root/etc/group" || fail "sensortest is not in the group dialout"
grep -q "^User=sensortest$" "$unit" && grep -q "^SupplementaryGroups=dialout$" "$unit" ||
    fail "the unit does not run as sensortest in the group dialout"

# The unit's value of a key, its specifiers filled in for the instance bench.
unit_values() { sed -n "s/^$1=//p" "$unit" | sed 's/%i/bench/g'; }
# An environment file as systemd reads it: VARIABLE=value lines, comments
# (# or ;) and blank lines left out, quotes around a value taken off.
environment_file() {
    sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$1" | grep -v -e '^$' -e '^[#;]' |
        sed -E -e 's/^([A-Za-z_][A-Za-z0-9_]*)="(.*)"$/\1=\2/' -e "s/^([A-Za-z_][A-Za-z0-9_]*)='(.*)'\$/\\1=\\2/"
}

echo "== the unit's command line on the example configuration, switched to the simulated network"
[ "$(unit_values EnvironmentFile)" = /etc/sensortest/bench.conf ] || fail "the unit does not read /etc/sensortest/NAME.conf"
read -r -a command <<<"$(unit_values ExecStart)"
[ "${command[0]}" = "$prefix/lib/sensortest/sensortest-bench" ] || fail "ExecStart runs ${command[0]}"
# The two lines the example's comments give for a try without hardware;
# the doc folder is the test's prefix's.
sed -e 's/^#\(SENSORTEST_PROGRAM=sensortest-sim\)$/\1/' -e 's/^#\(WIRESIM_CONFIG=.*\)$/\1/' \
    -e "s|/usr/share/doc/sensortest|$prefix/share/doc/sensortest|" "$example" >"$work/bench.conf"
grep -q '^SENSORTEST_PROGRAM=sensortest-sim$' "$work/bench.conf" || fail "the example has no line for the simulated network"
variables=()
while IFS= read -r line; do variables+=("$line"); done < <(unit_values Environment; environment_file "$work/bench.conf")
out=$work/out
variables+=("SENSORTEST_OUT=$out")  # as a ReadWritePaths= drop-in would allow
follow=yes
if ! "$prefix/bin/sensortest-log" --help 2>&1 | grep -q -- --follow; then
    echo "the log tool has no follow mode yet: the bench keeps the raw log alone"
    follow=no
    variables+=("SENSORTEST_FOLLOW=no")
fi
env "${variables[@]}" "${command[@]}" >"$work/runner.out" 2>"$work/runner.err" &
runner_pid=$!
log=$out/sensortest.log
deadline=$((SECONDS + 120))
# The swinging sensor's first logging sample comes at once in the second
# pass; the next would be a minute later.
until grep -q '  (0)$' "$log" 2>/dev/null; do
    kill -0 "$runner_pid" 2>/dev/null || fail "the bench ended by itself: $(cat "$work/runner.err")"
    [ "$SECONDS" -lt "$deadline" ] || fail "no logging run in the raw log: $(head -20 "$log")"
    sleep 0.1
done
children=$(cat /proc/"$runner_pid"/task/*/children)
[ "$(wc -w <<<"$children")" -eq "$([ "$follow" = yes ] && echo 2 || echo 1)" ] ||
    fail "the runner runs $(wc -w <<<"$children") processes"
kill -TERM "$runner_pid"  # what systemd sends (KillMode=mixed: to the runner alone)
status=0
wait "$runner_pid" || status=$?
runner_pid=""
[ "$status" -eq 0 ] || fail "the bench stopped with status $status: $(cat "$work/runner.err")"
for child in $children; do
    ! kill -0 "$child" 2>/dev/null || fail "process $child is still running after the stop"
done
! grep -q '^Terminated' "$work/runner.err" || fail "the shell's job notice goes to the journal"
head -3 "$log" | diff - <(printf 'ERROR com1\nERROR com2\now found on com3\n') >/dev/null ||
    fail "the raw log does not begin with the scan: $(head -3 "$log")"
if [ "$follow" = yes ]; then
    [ "$(grep -c '' "$out/samples.csv")" -ge 2 ] || fail "the log tool's table has no rows: $(ls "$out")"
    [ -s "$out/events.txt" ] || fail "the log tool wrote no events"
fi

echo "== what the runner refuses, and a scan with no adapter"
printf '[sim]\nbus_time = false\n' >"$work/no-adapter.toml"
mkdir -p "$work/a-file-here"
: >"$work/a-file-here/plain"
sim=(SENSORTEST_PROGRAM=sensortest-sim SENSORTEST_FOLLOW=no WIRESIM_CONFIG="$work/no-adapter.toml")
# Each case: the expected exit code, a part of the message, the settings.
cases=(
    "75|no adapter answered on COM1 to COM20|SENSORTEST_OUT=$work/refused"
    "78|no program $prefix/bin/sensortest-nope (SENSORTEST_PROGRAM)|SENSORTEST_OUT=$work/refused SENSORTEST_PROGRAM=sensortest-nope"
    "78|SENSORTEST_FOLLOW is 'maybe': it takes yes or no|SENSORTEST_OUT=$work/refused SENSORTEST_FOLLOW=maybe"
    "78|SENSORTEST_OUT is 'relative/out': it takes a full path|SENSORTEST_OUT=relative/out"
    "78|cannot make the output folder $work/a-file-here/plain/out|SENSORTEST_OUT=$work/a-file-here/plain/out"
)
for case in "${cases[@]}"; do
    IFS='|' read -r expected message settings <<<"$case"
    read -r -a extra <<<"$settings"
    status=0
    env "${sim[@]}" "${extra[@]}" "${command[@]}" >/dev/null 2>"$work/refused.err" || status=$?
    [ "$status" -eq "$expected" ] || fail "$settings: exit code $status, not $expected: $(cat "$work/refused.err")"
    grep -qF -- "sensortest-bench: $message" "$work/refused.err" ||
        fail "$settings: no message '$message': $(cat "$work/refused.err")"
done
echo "all good"
