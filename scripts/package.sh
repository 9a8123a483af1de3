#!/usr/bin/env bash
# Makes the two packages and prints their paths:
# - the Debian package of the POSIX build, made by CPack from the install
#   rules (build/package/packages/sensortest_<version>_<arch>.deb), built
#   with Debian's hardening flags;
# - a zip of the Windows build (scripts/build-windows.sh): sensortest.exe,
#   sim/ and serial/ with their IBFS32.dll, and a note on which to use
#   (build/package/sensortest_<version>_windows-i686.zip).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}" dpkg-dev zip
root=$PWD
out=build/package

# Debian's compiler and linker flags, all hardening on (for this build
# only: the Windows cross build must not see them).
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
echo "building the Debian package ..." >&2
cmake -S . -B "$out" -DSENSORTEST_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$out" -j"$(nproc)" >/dev/null
rm -rf "$out/packages"
(cd "$out" && cpack -B packages >cpack.log) || { cat "$out/cpack.log"; exit 1; }
debs=("$out"/packages/sensortest_*.deb)
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)

echo "building the Windows program ..." >&2
scripts/build-windows.sh >/dev/null
# Only the program and the two folders: the build folder may also hold the
# tests of scripts/test.sh.
win=build/windows/bin
name=sensortest-$version-windows
stage=$out/zip/$name
rm -rf "$out/zip"
mkdir -p "$stage/sim" "$stage/serial"
cp "$win/sensortest.exe" "$stage/"
cp "$win/sim/sensortest.exe" "$win/sim/IBFS32.dll" "$stage/sim/"
cp "$win/serial/sensortest.exe" "$win/serial/IBFS32.dll" "$stage/serial/"
# Windows' own line ends, for Notepad.
sed 's/$/\r/' packaging/windows-readme.txt >"$stage/README.txt"
zip_file=$out/sensortest_${version}_windows-i686.zip
rm -f "$zip_file"
(cd "$out/zip" && zip -q -X -r "$root/$zip_file" "$name")

echo "$deb"
echo "$zip_file"
