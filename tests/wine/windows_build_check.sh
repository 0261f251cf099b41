#!/usr/bin/env bash
# The Windows programs as files: each build's brevanta.exe and toolkit programs are Windows
# programs for the expected processor, GUI (the installer) or console (the tools), and import only
# KnownDLLs (statically linked: no compiler runtime DLLs to ship; and no DLL that Windows would
# first look for in the program's folder, where a Downloads folder may hold anyone's). They are
# built hardened: ASLR, DEP, terminal-server aware, with stack canaries and the checked copies of
# the C library's functions. The installer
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
# The KnownDLLs of Windows 7 to 11 (HKLM\System\CurrentControlSet\Control\Session Manager\
# KnownDLLs): always loaded from System32, never searched for.
known_dlls='^(advapi32|clbcatq|combase|comdlg32|coml2|difxapi|gdi32|gdiplus|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shcore|shell32|shlwapi|user32|wldap32|ws2_32)\.dll$'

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
    # The manifest: the installer asks for administrator rights (it writes into the game folder
    # under Program Files), the tools run with the rights they are started with; both name
    # Vista to 11, the current common controls, and no DPI awareness.
    level=asInvoker
    [ "$program" = "$dir/brevanta.exe" ] && level=requireAdministrator
    manifest=$("$windres" "$program" -O rc 2>/dev/null | sed -n '/RT_MANIFEST/,/^END/p' | sed 's/""/"/g')
    [ -n "$manifest" ] || fail "$program has no manifest"
    levels=$(grep -o 'requestedExecutionLevel level="[A-Za-z]*"' <<<"$manifest" || true)
    [ "$levels" = "requestedExecutionLevel level=\"$level\"" ] || fail "$program: execution level '$levels', not $level"
    for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
              4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
      grep -q "supportedOS Id=\"{$os}\"" <<<"$manifest" || fail "$program: supportedOS $os missing"
    done
    grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" || fail "$program: no common controls 6"
    ! grep -qi 'dpiAware' <<<"$manifest" || fail "$program declares DPI awareness"
    while read -r dll; do
      grep -qiE "$known_dlls" <<<"$dll" || fail "$program imports $dll, which is no KnownDLL (Windows would look for it beside the program)"
    done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
    # Hardening: ASLR (with high entropy on 64-bit), DEP, terminal-server aware.
    characteristics=$(sed -n '/^DllCharacteristics/,/^[A-Z][a-z]/p' <<<"$headers")
    flags="DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE"
    [ "$arch" = i386:x86-64 ] && flags="$flags HIGH_ENTROPY_VA"
    for flag in $flags; do
      grep -q "$flag" <<<"$characteristics" || fail "$program is not built $flag: $characteristics"
    done
    # Stack canaries and the checked C library functions: their failure handlers are in the
    # program (stripped, it keeps their messages).
    text=$(strings -a "$program")
    grep -q 'stack smashing detected' <<<"$text" || fail "$program has no stack protector"
    grep -q 'buffer overflow detected' <<<"$text" || fail "$program is not built with _FORTIFY_SOURCE"
  done

  # The icon: one group (resource 1) of 16, 32, 48 and 256 pixels, 32 bits each.
  icons=$("$windres" "$dir/brevanta.exe" -O rc 2>/dev/null | sed -n '/RT_GROUP_ICON/,/^END/p' | grep -o '"\\[0-9]*\\[0-9]*\\000\\000", 1, 32' || true)
  [ "$(tr -d ' \n' <<<"$icons")" = '"\020\020\000\000",1,32"\040\040\000\000",1,32"\060\060\000\000",1,32"\000\000\000\000",1,32' ] ||
    fail "$dir/brevanta.exe: no icon group of 16, 32, 48 and 256 pixels ($icons)"
  "$windres" "$dir/brevanta.exe" -O rc 2>/dev/null | grep -q '^1 14 /\* RT_GROUP_ICON \*/' || fail "$dir/brevanta.exe: the icon group is not resource 1"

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
