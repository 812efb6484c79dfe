#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as the package does (prefix /usr) and checks what a
# desktop finds there: every file in its place, the menu entry and the AppStream metadata valid.
set -euo pipefail
build=$1
source=${2:-}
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
expect bin/norvale-cli
expect share/man/man1/norvale-cli.1.gz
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
# The window needs a CJK font and Qt's translations: without them it is unreadable, so the
# package depends on them, whatever apt's --no-install-recommends leaves out.
depends=$(grep -o 'CPACK_DEBIAN_PACKAGE_DEPENDS "[^"]*"' "$build/CPackConfig.cmake" || true)
for needed in fonts-wqy-microhei qt6-translations-l10n; do
  [[ $depends == *"$needed"* ]] || { echo "not a dependency of the package: $needed"; status=1; }
done
# The README's install section names every program and manual page the package installs.
if [[ -n $source ]]; then
  for path in "$dest"/usr/bin/* "$dest"/usr/libexec/norvale/*; do
    grep -qF "/usr/${path#"$dest"/usr/}" "$source/README.md" || { echo "README does not name /usr/${path#"$dest"/usr/}"; status=1; }
  done
  for page in "$dest"/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    grep -qF "$name(1)" "$source/README.md" || { echo "README does not name $name(1)"; status=1; }
  done
fi
if ((status == 0)); then
  echo "install validated"
fi
exit $status
