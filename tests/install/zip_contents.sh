#!/usr/bin/env bash
# What the Windows zip must hold, and nothing more: sensortest-<version>-windows/
# with sensortest.exe alone and the log tool sensortest-log.exe, sim/ and
# serial/ (each the program beside its IBFS32.dll), the example network in
# sim/ and README.txt; the two texts with Windows' line ends, and README.txt
# complete by itself: it names every file, and sends its reader to no file the
# zip does not hold.
# Argument: the zip.
set -euo pipefail
zip=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
top=$(basename "$zip" .zip | sed -E 's/^sensortest_(.*)_windows-i686$/sensortest-\1-windows/')
expected=(sensortest.exe sensortest-log.exe README.txt sim/sensortest.exe sim/IBFS32.dll sim/example-network.toml
          serial/sensortest.exe serial/IBFS32.dll)
files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
diff <(printf "$top/%s\n" "${expected[@]}" | sort) - <<<"$files" >&2 ||
    fail "the zip's files are not the expected ones (< missing, > too many)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
for text in README.txt sim/example-network.toml; do
    [ "$(grep -c $'\r$' "$work/$top/$text")" -eq "$(grep -c '' "$work/$top/$text")" ] ||
        fail "$text has lines that do not end in CR LF"
done
readme=$(tr -d '\r' <"$work/$top/README.txt")
for named in 'sim\' 'serial\' sensortest.exe sensortest-log.exe IBFS32.dll example-network.toml WIRESIM_CONFIG ONEWIRE_COM; do
    grep -qF -- "$named" <<<"$readme" || fail "README.txt does not name $named"
done
! grep -nE 'README\.md|\.md\b|scripts/|build/' <<<"$readme" || fail "README.txt sends its reader to files not in the zip"
echo "$zip: the expected files"
