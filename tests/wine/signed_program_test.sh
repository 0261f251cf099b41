#!/usr/bin/env bash
# The signed release program under Wine: its signature verifies, it installs the localization
# into a demo game and uninstalls it again (the library back byte for byte). Exit 77 (skipped)
# when Wine or the program is missing.
# usage: signed_program_test.sh SIGNED_BREVANTA_EXE NATIVE_BUILD_DIR [CA.pem]
set -euo pipefail
exe=$(realpath -m "$1")
native=$(realpath -m "$2")
ca=${3:-}
wine=""
for w in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
  [ -n "$w" ] && [ -x "$w" ] && wine=$w && break
done
[ -n "$wine" ] && [ -f "$exe" ] || { echo "skipped: Wine (wine64) or $exe is missing"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" timeout 30 "${wine%/*}/wineserver" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

check=(verify -in "$exe" -ignore-timestamp)
[ -z "$ca" ] || check+=(-CAfile "$ca")
osslsigncode "${check[@]}" > "$work/verify.out" 2>&1 || { cat "$work/verify.out"; fail "the signature does not verify"; }

timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot"
games="$WINEPREFIX/drive_c/Games"
mkdir -p "$games"
"$native/tools/demogame/brevanta-demogame" "$games" >/dev/null
cp "$games/Diablo II/d2lang.dll" "$work/d2lang.original"
cp "$exe" "$WINEPREFIX/drive_c/brevanta.exe"
run() { (cd "$WINEPREFIX/drive_c" && timeout 300 "$wine" brevanta.exe --game-dir 'C:\Games\Diablo II' "$@"); }
run --yes install --parts 1-9 > "$work/install.out" 2>&1 || { cat "$work/install.out"; fail "the signed program does not install"; }
[ -f "$games/Diablo II/v2azadi.vur" ] || fail "no v2azadi.vur after installing"
run info > "$work/info.out" 2>&1 || { cat "$work/info.out"; fail "info"; }
grep -q 'Čeština: v1.11LoD FINAL' "$work/info.out" || { cat "$work/info.out"; fail "info does not report the installation"; }
run --yes uninstall > "$work/uninstall.out" 2>&1 || { cat "$work/uninstall.out"; fail "the signed program does not uninstall"; }
[ ! -e "$games/Diablo II/v2azadi.vur" ] || fail "v2azadi.vur still there after uninstalling"
cmp "$games/Diablo II/d2lang.dll" "$work/d2lang.original" || fail "library not restored"
echo "signed program: the signature verifies; it installs and uninstalls under Wine"
