#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need. Safe to run again: a run that finds
# every package installed installs nothing. Each name is a package of its own (never a name that only another
# package provides), since only such names are found installed.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config
    # The linker of the build (much faster than GNU ld on the large sanitizer test programs).
    mold
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql
    # The CMake package of Qt Charts needs the one of Qt OpenGL, which qt6-charts-dev does not pull in.
    qt6-charts-dev libqt6opengl6-dev qt6-svg-dev qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    libgl-dev libglx-dev libvulkan-dev
    libsnmp-dev snmp snmpd
    zlib1g-dev libssl-dev libcurl4-openssl-dev libxlsxwriter-dev libsodium-dev libpq-dev libsystemd-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    # The compiler of the sanitizer builds and of the fuzz targets, with its sanitizer and libFuzzer runtimes.
    clang libclang-rt-14-dev
    postgresql python3-aiosmtpd python3-pyftpdlib xvfb poppler-utils fonts-nanum
    # The public IEEE registry of MAC assignments, from which the console's vendor list is made.
    ieee-data
    iproute2 util-linux procps
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: every package is installed"
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

still=()
for p in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || still+=("$p")
done
if [ ${#still[@]} -ne 0 ]; then
    echo "install-deps: not found installed after the install: ${still[*]} (a name that only another package" \
        "provides? list that package instead)" >&2
    exit 1
fi
