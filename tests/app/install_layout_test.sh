#!/usr/bin/env bash
# `cmake --install` of a build: the installer with its package, the toolkit, the desktop
# entry whose Exec and Icon name what was installed beside it, the icon in the hicolor theme
# (pixel for pixel the Windows program's icon) and a manual page for each program.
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
# The demo game's texts, which an installed brevanta-demogame reads without the source tree.
[ -f "$root/share/brevanta/demo-game/strings/string.txt" ] || fail "the demo game's texts are not installed"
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

# The software centres' page: valid AppStream, naming the desktop entry and this version.
metainfo=$root/share/metainfo/org.brevanta.Brevanta.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream metainfo"
grep -q '<launchable type="desktop-id">brevanta.desktop</launchable>' "$metainfo" || fail "the metainfo names no desktop entry"
grep -q '<release version="[0-9.]*" date="[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]"/>' "$metainfo" || fail "the metainfo has no dated release"
command -v appstreamcli >/dev/null || fail "appstreamcli is missing (Debian package appstream; scripts/deps.sh installs it)"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli validate refuses the metainfo"


# Completion in bash, for each program under its own name; a program's commands and options.
for tool in brevanta brevanta-mpq brevanta-dc6 brevanta-tbl brevanta-pack brevanta-demogame; do
  [ -f "$root/share/bash-completion/completions/$tool" ] || fail "no bash completion for $tool"
done
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
    f=$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/"); "$f"; echo "${COMPREPLY[*]}"' _ \
    "$root/share/bash-completion/completions/$1" "$@"
}
[ "$(complete_words brevanta un)" = uninstall ] || fail "bash does not complete brevanta's commands"
[ "$(complete_words brevanta-dc6 frompng a.png --q)" = --quantize ] || fail "bash does not complete brevanta-dc6's options"

# The icon theme: every size, and the Windows icon's images (16, 32, 48, 256) pixel for pixel.
ico=$build/src/app/brevanta.ico
[ -f "$ico" ] || fail "no Windows icon $ico in the build"
command -v convert >/dev/null || fail "ImageMagick's convert is missing (scripts/deps.sh installs it)"
for size in 16 22 24 32 48 64 128 256; do
  png=$root/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "no ${size}x${size} icon in the hicolor theme"
done
image=0
for size in 16 32 48 256; do
  convert "$ico[$image]" -depth 8 "rgba:$root/ico.rgba"
  convert "$root/share/icons/hicolor/${size}x${size}/apps/$icon.png" -depth 8 "rgba:$root/theme.rgba"
  [ "$(stat -c %s "$root/ico.rgba")" = $((size * size * 4)) ] || fail "the Windows icon has no ${size} pixel image"
  cmp -s "$root/ico.rgba" "$root/theme.rgba" || fail "the ${size} pixel icon differs from the Windows icon's"
  image=$((image + 1))
done

# A manual page for each program, that man shows.
command -v man >/dev/null || fail "man is missing (Debian package man-db; scripts/deps.sh installs it)"
for tool in brevanta brevanta-mpq brevanta-dc6 brevanta-tbl brevanta-pack brevanta-demogame; do
  page=$root/share/man/man1/$tool.1.gz
  [ -f "$page" ] || fail "no manual page for $tool"
  MANWIDTH=80 man -l "$page" 2>&1 | grep -q "^NAME" || fail "man cannot show $page"
  [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" ] || fail "groff warns about $page"
done
echo ok
