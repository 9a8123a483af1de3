#!/usr/bin/env bash
# Makes the two packages and prints their paths:
# - the Debian package of the POSIX build, made by CPack from the install
#   rules (build/package/packages/sensortest_<version>_<arch>.deb), built
#   with Debian's hardening flags;
# - a zip of the Windows build (scripts/build-windows.sh, packed by
#   scripts/windows-zip.sh): sensortest.exe, the log tool sensortest-log.exe,
#   sim/ and serial/ with their IBFS32.dll, an example network for sim/, and
#   README.txt
#   (build/package/sensortest_<version>_windows-i686.zip).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}" dpkg-dev zip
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
zip_file=$(scripts/windows-zip.sh build/windows/bin "$version" "$out")

echo "$deb"
echo "$zip_file"
