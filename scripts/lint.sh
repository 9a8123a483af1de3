#!/usr/bin/env bash
# Static analysis of the program, the ROM vocabulary, the TOML guard, the
# driver core, the devices, the simulator, the serial driver, the emulator,
# the log tool and the lab's collector: clang-tidy with the checked-in
# .clang-tidy, and cppcheck. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}" clang-tidy cppcheck
cmake -S . -B build/tidy -DSENSORTEST_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# clang-tidy's verdict on a file is kept while nothing it depends on changes:
# the key is the file, every header of the tree, the file's compile command
# (with the tree's own folder taken out, so that another clone of the same
# tree shares the keys), the checks and the tool's version. Only a file that
# passed is kept, in the user's cache folder, so that a fresh clone finds it.
tidy_cache=${XDG_CACHE_HOME:-$HOME/.cache}/sensortest-clang-tidy
mkdir -p "$tidy_cache"
common_key=$({ clang-tidy --version; cat .clang-tidy; find . -path ./build -prune -o -name '*.h' -print | sort |
               xargs cat; } | sha256sum | cut -d' ' -f1)
export tidy_cache common_key root=$PWD
tidy_checked() {
    local source=$1
    shift
    local entry key
    entry=$(grep -F -B1 "\"file\": \"$root/$source\"" build/tidy/compile_commands.json | head -1 || true)
    key=$({ echo "$common_key ${entry//$root/} $*"; cat "$source"; } | sha256sum | cut -d' ' -f1)
    [ -e "$tidy_cache/$key" ] && return 0
    clang-tidy --quiet "$source" "$@" 2>/dev/null && touch "$tidy_cache/$key"
}
export -f tidy_checked

# The Windows halves are checked below, as the cross compiler sees them.
shopt -s extglob
sources=(app/*.cpp wire/*.cpp platform/os_time.cpp platform/os_time_posix.cpp rom/*.cpp toml_text/*.cpp core/*.cpp
         devices/*.cpp sim/*.cpp tools/log/*.cpp tools/log/*/!(*_windows).cpp tools/lab/*.cpp serial/*.cpp serial/port/!(*_windows).cpp
         emulator/*.cpp)
echo "clang-tidy: ${#sources[@]} files"
printf '%s\n' "${sources[@]}" | xargs -P"$(nproc)" -I{} bash -c 'tidy_checked "$1" -p build/tidy' _ {}
# The Windows halves of the byte ports (the device, the network socket, the
# real-time clock and the trace file) and of the log tool, as the cross
# compiler sees them: its target and its own header folders.
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
    headers=()
    for dir in $(i686-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
                 sed -n '/search starts here:/,/End of search list/p' | grep '^ '); do
        headers+=(-isystem "$dir")
    done
    for source in serial/port/*_windows.cpp tools/log/*/*_windows.cpp; do
        echo "clang-tidy: $source for 32-bit Windows"
        tidy_checked "$source" -- --target=i686-w64-mingw32 -std=c++17 -I. -nostdinc++ -nostdlibinc "${headers[@]}"
    done
else
    echo "clang-tidy: the Windows sides of serial/ skipped, no cross compiler for Windows"
fi
echo "cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr \
    --suppressions-list=.cppcheck-suppressions --error-exitcode=1 --quiet -I . app wire platform rom toml_text core devices sim tools/log tools/lab serial emulator
echo "no findings"
