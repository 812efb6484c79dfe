#!/usr/bin/env bash
# Builds the Debian package: the set-up (missing packages, with file and lintian), then a Release
# build with Debian's hardening flags in ./build-package and `cpack -G DEB` there, then lintian,
# which must run and find no error and no warning. The package is
# build-package/norvale_3.03_<arch>.deb; install it with
#   sudo apt-get install ./build-package/norvale_3.03_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh package

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVALE_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build build-package
rm -f build-package/norvale_*.deb
(cd build-package && cpack -G DEB)
deb=$(ls build-package/norvale_*.deb)
# A check that cannot run is not a check that passed.
if ! command -v lintian >/dev/null; then
  echo "package: lintian is not installed, so $deb is unchecked" >&2
  exit 1
fi
lintian --fail-on error,warning "$deb"
echo "package: $deb"
