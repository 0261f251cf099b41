#!/usr/bin/env bash
# `cmake --install` of a build: the installer with its package, the toolkit, and the desktop
# entry whose Exec and Icon name what was installed beside it.
# Usage: install_layout_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root" >/dev/null
entry=$root/share/applications/brevanta.desktop
[ -f "$entry" ] || fail "no desktop entry"
for tool in brevanta brevanta-mpq brevanta-dc6 brevanta-tbl brevanta-pack brevanta-demogame; do
  [ -x "$root/bin/$tool" ] || fail "$tool not installed"
done
# The installed installer carries its package: it starts and prints its usage.
"$root/bin/brevanta" --help | grep -q '^usage: brevanta' || fail "the installed brevanta does not start"

exec=$(sed -n 's/^Exec=//p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$root/bin/${exec%% *}" ] || fail "Exec=$exec is not an installed program"
[ "$(head -c 8 "$root/share/pixmaps/$icon.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "Icon=$icon has no PNG in share/pixmaps"
grep -qx 'Type=Application' "$entry" || fail "not an application entry"
grep -qx 'Terminal=false' "$entry" || fail "the window program asks for a terminal"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
fi
echo ok
