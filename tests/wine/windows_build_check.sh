#!/usr/bin/env bash
# The Windows programs as files: each build's brevanta.exe and toolkit programs are Windows
# programs for the expected processor, GUI (the installer) or console (the tools), and import only
# DLLs every Windows has (statically linked: no compiler runtime DLLs to ship). The installer
# carries the project's version resource and the same package in every build. Needs no Wine, so
# it also covers the 32-bit build, which cannot run here. Builds not there are named and
# left out; exit 77 (skipped) when none is there or objdump is missing.
# usage: windows_build_check.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR=ARCH [WINDOWS_BUILD_DIR=ARCH ...]
#        ARCH as objdump names it: i386 (32-bit) or i386:x86-64 (64-bit).
set -euo pipefail
native=$(realpath -m "$1")
shift
objdump=$(command -v x86_64-w64-mingw32-objdump || true)
windres=$(command -v x86_64-w64-mingw32-windres || true)
[ -n "$objdump" ] && [ -n "$windres" ] || { echo "skipped: mingw-w64 binutils are missing"; exit 77; }
builds=()
for entry in "$@"; do
  if [ -f "${entry%=*}/brevanta.exe" ]; then builds+=("$entry"); else echo "note: ${entry%=*}/brevanta.exe is not built"; fi
done
((${#builds[@]})) || { echo "skipped: no Windows build"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
system_dlls='^(advapi32|gdi32|kernel32|msvcrt|user32|version|winmm|shell32|ole32|comdlg32|ws2_32)\.dll$'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first_version="" first_package=""
for entry in "${builds[@]}"; do
  dir=${entry%=*} arch=${entry#*=}
  for program in "$dir/brevanta.exe" "$dir/tools/mpq/brevanta-mpq.exe" "$dir/tools/tbl/brevanta-tbl.exe"; do
    [ -f "$program" ] || { [ "$program" = "$dir/brevanta.exe" ] && fail "$program missing"; continue; }
    headers=$("$objdump" -p "$program")
    "$objdump" -f "$program" | grep -q "architecture: $arch," || fail "$program is not an $arch program"
    want="Windows CUI"
    [ "$program" = "$dir/brevanta.exe" ] && want="Windows GUI"
    grep -q "^Subsystem.*($want)" <<<"$headers" || fail "$program is not a $want program"
    while read -r dll; do
      grep -qiE "$system_dlls" <<<"$dll" || fail "$program needs $dll, which a plain Windows does not have"
    done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
  done

  # The version resource, from the project version.
  "$windres" "$dir/brevanta.exe" -O rc 2>/dev/null | sed -n '/VERSIONINFO/,$p' > "$work/version.rc"
  grep -q 'FILEVERSION 2, 1, 0, 5' "$work/version.rc" || fail "$dir/brevanta.exe: no version 2.1.0.5"
  # The package behind the program: where the archive engine finds it, and the same bytes.
  offset=$("$native/tools/mpq/brevanta-mpq" info "$dir/brevanta.exe" | sed -n 's/^archive offset: //p')
  [ -n "$offset" ] || fail "$dir/brevanta.exe carries no package"
  tail -c +"$((offset + 1))" "$dir/brevanta.exe" > "$work/package.mpq"
  cmp -s "$work/package.mpq" "$dir/zorvakin.mpq" || fail "$dir/brevanta.exe: the appended package is not $dir/zorvakin.mpq"
  if [ -z "$first_version" ]; then
    first_version=$(cat "$work/version.rc") first_package=$(sha256sum < "$work/package.mpq")
  else
    [ "$(cat "$work/version.rc")" = "$first_version" ] || fail "$dir/brevanta.exe: another version block than the first build's"
    [ "$(sha256sum < "$work/package.mpq")" = "$first_package" ] || fail "$dir/brevanta.exe: another package than the first build's"
  fi
  echo "$dir/brevanta.exe: $arch, $(stat -c %s "$dir/brevanta.exe") bytes with its package at $offset"
done
