#!/usr/bin/env bash
# The Windows zip as scripts/windows-zip.sh packs it, from a stand-in of the
# Windows build's bin folder (the real one is cross-built by the test
# command's packaging phase, which checks the real zip the same way): its
# files, and the example network it holds for sim/, read by the simulated
# network of this build as the Windows one reads it (CR LF and all).
# Arguments: the source tree, the build folder, the version.
set -euo pipefail
source_dir=$1
build=$2
version=$3
work=$build/windows-zip-test
rm -rf "$work"
mkdir -p "$work/bin/sim" "$work/bin/serial"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== the zip's files"
# The bin folder also holds what the zip leaves out: the tests' programs.
for file in sensortest.exe sensortest-log.exe sim/sensortest.exe sim/IBFS32.dll serial/sensortest.exe serial/IBFS32.dll \
            layer_tests.exe sim/sim_tests.exe; do
    echo "$file" >"$work/bin/$file"
done
zip=$("$source_dir/scripts/windows-zip.sh" "$work/bin" "$version" "$work/out")
[ "$zip" = "$work/out/sensortest_${version}_windows-i686.zip" ] || fail "the zip is $zip"
"$source_dir/tests/install/zip_contents.sh" "$zip"

echo "== the example network of sim/, simulated"
unzip -q "$zip" -d "$work/unzipped"
network=$work/unzipped/sensortest-$version-windows/sim/example-network.toml
printf 'exit_after_openings = 3\n' >"$work/ending.toml"
# The description as it is, ended after its first pass (COM1, COM2 and COM3
# are three openings); the key goes right under the [sim] header.
{ sed -n '1,/^\[sim\]/p' "$network"; cat "$work/ending.toml"; sed '1,/^\[sim\]/d' "$network"; } >"$work/network.toml"
status=0
WIRESIM_CONFIG=$work/network.toml "$build/bin/sensortest" <&- >"$work/sim.out" 2>"$work/sim.err" || status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/sim.err" ] || fail "the example network is not read: $(cat "$work/sim.err")"
printf 'ERROR com1\nERROR com2\now found on com3\n5666554433221128\n82060504030201A2\n' |
    diff - <(head -5 "$work/sim.out") || fail "the example network is not the one README.txt describes"
grep -q '^ac1 408$' "$work/sim.out" || fail "the sensor gave no one-shot report"
echo "all good"
