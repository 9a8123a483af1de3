#!/usr/bin/env bash
# The lab's collector as installed: its unit passes systemd-analyze verify
# and its hardening keeps the exposure low, and the unit's own command line,
# with the installed example configuration (its broker a mosquitto of the
# test's, its folder a scratch one), collects until SIGTERM stops it.
# Argument: the build folder.
set -euo pipefail
build=$1
work=$build/lab-service-test
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
unit=$prefix/lib/systemd/system/sensortest-lab.service
example=$prefix/share/doc/sensortest/examples/lab.conf

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

echo "== installed"
for file in lib/systemd/system/sensortest-lab.service bin/sensortest-lab share/doc/sensortest/examples/lab.conf; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done

echo "== systemd-analyze verify, and the exposure the hardening leaves"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian package systemd)"
status=0
systemd-analyze verify --man=no --generators=no "$unit" >"$work/verify.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/verify.out" ] || fail "systemd-analyze verify: $(cat "$work/verify.out")"
systemd-analyze security --offline=yes --threshold=20 "$unit" >"$work/security.out" 2>&1 ||
    fail "the unit leaves too much exposed: $(tail -1 "$work/security.out")"
tail -1 "$work/security.out"

echo "== the unit's command line on the example configuration"
[ "$(sed -n 's/^EnvironmentFile=//p' "$unit")" = /etc/sensortest/lab.conf ] || fail "the unit does not read /etc/sensortest/lab.conf"
# A broker on a loopback port that no one else holds: another is tried while it cannot listen.
user=$([ "$(id -u)" -eq 0 ] && echo root || echo nobody)
for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser %s\n' "$port" "$user" >"$work/mosquitto.conf"
    mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
    broker=$!
    sleep 0.3
    kill -0 "$broker" 2>/dev/null && break
done
kill -0 "$broker" 2>/dev/null || fail "mosquitto does not start: $(cat "$work/mosquitto.log")"
pids+=("$broker")
# The example's values, its broker and folder moved to the test's.
sed -e "s|^SENSORTEST_LAB_MQTT=mqtt://localhost/lab$|SENSORTEST_LAB_MQTT=mqtt://127.0.0.1:$port/lab|" \
    -e "s|/var/lib/sensortest-lab|$work/state|" "$example" >"$work/lab.conf"
grep -q "^SENSORTEST_LAB_MQTT=mqtt://127.0.0.1:$port/lab$" "$work/lab.conf" || fail "the example names no broker"
mkdir -p "$work/state"
set -a
# shellcheck disable=SC1091
. "$work/lab.conf"
set +a
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
# As systemd expands it: ${VAR} one word, $VAR split into words.
command=()
for word in $exec_start; do
    case $word in
        \$\{*\}) name=${word#\$\{}; name=${name%\}}; command+=("${!name}") ;;
        \$*) name=${word#\$}; read -r -a split <<<"${!name:-}"; command+=("${split[@]}") ;;
        *) command+=("$word") ;;
    esac
done
[ "${command[0]}" = "$prefix/bin/sensortest-lab" ] || fail "ExecStart runs ${command[0]}"
"${command[@]}" 2>"$work/lab.err" &
lab=$!
pids+=("$lab")
for _ in $(seq 1 100); do
    grep -q "collecting every bench under lab" "$work/lab.err" && [ -f "$work/state/pages/index.html" ] && break
    sleep 0.1
done
grep -q "collecting every bench under lab" "$work/lab.err" || fail "the collector did not subscribe: $(cat "$work/lab.err")"
mosquitto_pub -p "$port" -q 1 -t lab/bench-1/state -m running
for _ in $(seq 1 100); do
    grep -q "<td>bench-1</td>" "$work/state/pages/index.html" 2>/dev/null && break
    sleep 0.1
done
grep -q "<td>bench-1</td><td>online</td><td>running</td>" "$work/state/pages/index.html" ||
    fail "the page does not show the bench"
[ -f "$work/state/lab.sqlite" ] || fail "no database in the state folder"
kill -TERM "$lab"
status=0
wait "$lab" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM: the collector exited with $status: $(cat "$work/lab.err")"
echo "ok"
