#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the test suite need (only those missing), then
# configures and builds Norvale in ./build, then does what the argument says:
#   setup.sh run     start the program
#   setup.sh test    run the whole test suite with ctest
#   setup.sh bench   build the benchmarks (./build-bench) and run them
#   setup.sh         only the set-up and the build
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev libpcap-dev libudev-dev fonts-wqy-microhei
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth socat clang libxcb1-dev
  openbox trayer xdotool tcpdump qt6-translations-l10n desktop-file-utils appstream dpkg-dev libcap2-bin
  locales-all libssl-dev openssl iproute2
  libboost-dev libre2-dev libfontconfig-dev
)
action=${1:-}
# Making the Debian package needs these too: CPack's DEB generator asks `file` about every
# installed file, and lintian checks the package.
if [[ $action == package ]]; then
  PACKAGES+=(file lintian)
fi
# The benchmarks' references beyond the suite's (ncat beside socat in the norvale-cli rows), and
# XTest for the presses of the real-window bench.
if [[ $action == bench ]]; then
  PACKAGES+=(ncat libxtst-dev)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

case "$action" in
  run)
    # Only the program and its capture helper: the window opens without waiting for the test
    # suite to compile, and the capture page finds build/norvale-capture beside it.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build --target norvale norvale-capture
    ;;
  package)
    # Only the set-up: scripts/package.sh builds the package in a tree of its own.
    exit 0
    ;;
  ""|test)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build
    ;;
  bench)
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVALE_BENCH=ON -DNORVALE_TESTS=OFF
    cmake --build build-bench
    ;;
  *)
    echo "usage: scripts/setup.sh [run|test|bench|package]" >&2
    exit 2
    ;;
esac

case "$action" in
  run) exec ./build/norvale ;;
  test) QT_QPA_PLATFORM=offscreen exec ctest --test-dir build --output-on-failure -j"$(nproc)" ;;
  bench) exec bash bench/run.sh ;;
esac
