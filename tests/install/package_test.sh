#!/usr/bin/env bash
# The packages scripts/package.sh makes: the Debian package's file list has
# the commands, the private library folders and the manual pages, and no
# library in a public library folder; lintian finds no error in it; the zip
# has the Windows program, its two folders, the example network and
# README.txt (tests/install/zip_contents.sh).
# Arguments: the .deb, the .zip.
set -euo pipefail
deb=$1
zip=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== $deb: files"
listing=$(dpkg-deb -c "$deb")
files=$(awk '{ print $6 }' <<<"$listing" | sed 's|^\./|/|')
has() { grep -qx -- "$1" <<<"$files" || fail "the package has no $1"; }
for command in sensortest sensortest-sim onewire-emulator sensortest-log sensortest-lab; do
    has "/usr/bin/$command"
    has "/usr/share/man/man1/$command.1.gz"
done
for folder in serial sim; do
    has "/usr/lib/sensortest/$folder/"
    has "/usr/lib/sensortest/$folder/sensortest"
    has "/usr/lib/sensortest/$folder/libibfs32.so"
done
has /usr/share/doc/sensortest/copyright
has /usr/share/doc/sensortest/README.md
# Every installed page a manual page sends its reader to.
for page in $(dpkg-deb --fsys-tarfile "$deb" | tar -x -O --wildcards './usr/share/man/man1/*.1.gz' | gunzip |
              grep -o '/usr/share/doc/sensortest/[A-Za-z0-9_./\\-]*' | sed 's/\\-/-/g; s/[.]$//' | sort -u); do
    has "$page"
done
# The bench service, its runner and user, and the examples.
has "/usr/lib/systemd/system/sensortest@.service"
has /usr/lib/sensortest/sensortest-bench
has /usr/lib/sysusers.d/sensortest.conf
has /usr/share/doc/sensortest/examples/bench.conf
has /usr/share/doc/sensortest/examples/70-onewire.rules
# The lab's collector and its example.
has /usr/lib/systemd/system/sensortest-lab.service
has /usr/share/doc/sensortest/examples/lab.conf
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || fail "the package has no postinst to make its user"
grep -q ' \./usr/bin/sensortest -> \.\./lib/sensortest/serial/sensortest$' <<<"$listing" ||
    fail "/usr/bin/sensortest is not a relative link to the serial folder"
grep -q ' \./usr/bin/sensortest-sim -> \.\./lib/sensortest/sim/sensortest$' <<<"$listing" ||
    fail "/usr/bin/sensortest-sim is not a relative link to the sim folder"
# Public library folders: /lib, /usr/lib and /usr/lib/<multiarch>, /usr/local/lib.
public=$(grep -E '^(/usr(/local)?)?/lib(/[^/]+-linux-gnu[^/]*)?/[^/]+\.so' <<<"$files" || true)
[ -z "$public" ] || fail "a library in a public library folder: $public"
fields=$(dpkg-deb -f "$deb" Depends Recommends Maintainer Description)
grep -q '^Recommends: .*gnuplot' <<<"$fields" || fail "gnuplot is not recommended"
grep -q '^Depends: .*libc6' <<<"$fields" || fail "no dependencies declared"
grep -q '^Depends: .*libmosquitto1' <<<"$fields" || fail "libmosquitto1, which sensortest-log publishes with, is not a dependency"
grep -q '^Depends: .*libsqlite3-0' <<<"$fields" || fail "libsqlite3-0, which sensortest-lab stores with, is not a dependency"
grep -q '^Maintainer: .*<.*@.*>' <<<"$fields" || fail "no maintainer"

echo "== $deb: lintian"
# Warnings are shown, errors fail.
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || fail "lintian finds errors"

echo "== $zip"
"$(dirname "$0")/zip_contents.sh" "$zip"
echo "all good"
