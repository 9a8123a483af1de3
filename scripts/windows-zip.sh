#!/usr/bin/env bash
# Packs the Windows build into OUT/sensortest_<version>_windows-i686.zip and
# prints its path: sensortest-<version>-windows/ with sensortest.exe alone and
# the log tool sensortest-log.exe, sim/ and serial/ (each the program beside
# its IBFS32.dll), an example network for sim/, and README.txt; the texts with
# Windows' line ends.
# Arguments: the Windows build's bin folder, the version, the output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
win=$1
version=$2
out=$3
root=$PWD
# Only the programs and the two folders: the bin folder may also hold the
# tests of scripts/test.sh.
name=sensortest-$version-windows
stage=$out/zip/$name
rm -rf "$out/zip"
mkdir -p "$stage/sim" "$stage/serial"
cp "$win/sensortest.exe" "$win/sensortest-log.exe" "$stage/"
cp "$win/sim/sensortest.exe" "$win/sim/IBFS32.dll" "$stage/sim/"
cp "$win/serial/sensortest.exe" "$win/serial/IBFS32.dll" "$stage/serial/"
# Windows' own line ends, for Notepad.
crlf() { sed 's/$/\r/' "$1" >"$2"; }
crlf packaging/windows-readme.txt "$stage/README.txt"
crlf packaging/windows-network.toml "$stage/sim/example-network.toml"
case $out in
    /*) zip_file=$out/sensortest_${version}_windows-i686.zip ;;
    *) zip_file=$root/$out/sensortest_${version}_windows-i686.zip ;;
esac
rm -f "$zip_file"
(cd "$out/zip" && zip -q -X -r "$zip_file" "$name")
echo "$zip_file"
