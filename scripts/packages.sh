# Sourced by the scripts: installs the Debian packages named, if missing.
need_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]} ..."
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    local log
    log=$(mktemp)
    if [ -z "${PACKAGES_UPDATED:-}" ]; then
        $sudo apt-get update -q >"$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }
        PACKAGES_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}" >"$log" 2>&1 ||
        { cat "$log"; rm -f "$log"; return 1; }
    rm -f "$log"
}

# libmosquitto-dev: the MQTT client library sensortest-log publishes with;
# libcpp-httplib-dev: the HTTP server of its --metrics (pkg-config finds it);
# libsqlite3-dev, libpq-dev, nlohmann-json3-dev and libcli11-dev:
# sensortest-lab's databases, its reading of the messages and its command
# line.
BUILD_PACKAGES=(cmake make g++ pkgconf libtomlplusplus-dev libmosquitto-dev libcpp-httplib-dev libsqlite3-dev
                libpq-dev nlohmann-json3-dev libcli11-dev)

# Adds a foreign architecture to dpkg, if missing; the next install then
# updates the package lists.
need_architecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo dpkg --add-architecture "$1"
    unset PACKAGES_UPDATED
}

# clang and the compiler runtime (sanitizers, libFuzzer) of the version that
# is installed: the runtime package names that version.
need_clang_runtime() {
    need_packages clang || return 1
    local major
    major=$(clang -dumpversion | cut -d. -f1)
    need_packages "libclang-rt-$major-dev"
}
