#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as the package does (prefix /usr) and checks what a
# desktop finds there: every file in its place, the menu entry and the AppStream metadata valid.
set -euo pipefail
build=$1
dest=$(mktemp -d /tmp/norvale-install-XXXXXX)
trap 'rm -rf "$dest"' EXIT

DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null

status=0
expect() {
  if [[ ! -e $dest/usr/$1 ]]; then
    echo "missing: /usr/$1"
    status=1
  fi
}
expect bin/norvale
expect libexec/norvale/norvale-capture
expect share/applications/norvale.desktop
expect share/metainfo/example.norvale.Norvale.metainfo.xml
expect share/man/man1/norvale.1.gz
expect share/doc/norvale/copyright
for size in 16 32 48 64 128 256; do
  expect "share/icons/hicolor/${size}x${size}/apps/norvale.png"
done

desktop-file-validate "$dest/usr/share/applications/norvale.desktop" || status=1
appstreamcli validate --no-net "$dest/usr/share/metainfo/example.norvale.Norvale.metainfo.xml" || status=1
# The menu starts the program in its own data directory, and the entry's icon is installed.
grep -qx 'Exec=norvale --data-dir-default' "$dest/usr/share/applications/norvale.desktop" || { echo "Exec line"; status=1; }
grep -qx 'Icon=norvale' "$dest/usr/share/applications/norvale.desktop" || { echo "Icon line"; status=1; }
# The manual page reads without warnings.
if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -l "$dest/usr/share/man/man1/norvale.1.gz" 2>&1 >/dev/null || true)
  if [[ -n $warnings ]]; then
    echo "man: $warnings"
    status=1
  fi
fi
if ((status == 0)); then
  echo "install validated"
fi
exit $status
