#!/usr/bin/env bash
# The Windows build under Wine: install, report and uninstall on a demo game in a fresh prefix,
# the game found through the registry; the results checked from Linux against the same run of
# the Linux build. Exit 77 (skipped) when Wine or the Windows build is not there.
# The toolkit's .exe programs built beside it (brevanta-mpq, brevanta-tbl) are run on the same
# files and must print what the Linux programs print.
# usage: wine_cli_test.sh WINDOWS_BREVANTA_EXE NATIVE_BUILD_DIR
set -euo pipefail
exe=$(realpath -m "$1")
native=$(realpath -m "$2")
wine=""
for w in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
  [ -n "$w" ] && [ -x "$w" ] && wine=$w && break
done
if [ -z "$wine" ] || [ ! -f "$exe" ]; then
  echo "skipped: Wine (wine64) or the Windows build ($exe) is missing"
  exit 77
fi

work=$(mktemp -d)
trap 'umount "$work/ro" 2>/dev/null || true; WINEPREFIX="$work/prefix" timeout 30 "${wine%/*}/wineserver" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
fail() { echo "FAIL: $*"; exit 1; }

# A fresh prefix, the demo game on its C: drive, the game's registry value.
timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot"
games="$WINEPREFIX/drive_c/Games"
mkdir -p "$games" "$work/linux"
"$native/tools/demogame/brevanta-demogame" "$games" >/dev/null
# The release's subtitle archive, built beside the program: the package carries its digests.
cp "$(dirname "$exe")/subtitles/tormelvix.mpq" "$games/Diablo II/tormelvix.mpq"
cp -r "$games/Diablo II" "$work/linux/"
cp "$games/Diablo II/d2lang.dll" "$work/d2lang.original"
cp "$exe" "$WINEPREFIX/drive_c/brevanta.exe"
timeout 120 "$wine" reg add 'HKCU\Software\Blizzard Entertainment\Diablo II' /v InstallPath /d 'C:\Games\Diablo II' /f >/dev/null 2>&1 || fail "reg add"

run() { (cd "$WINEPREFIX/drive_c" && timeout 300 "$wine" brevanta.exe "$@"); }

# Install all parts, subtitles included.
run --yes install --parts 1-10 > "$work/install.out" 2>&1 || { cat "$work/install.out"; fail "install"; }
[ -f "$games/Diablo II/v2azadi.vur" ] || fail "no v2azadi.vur after install"
run info > "$work/info.out" 2>&1 || { cat "$work/info.out"; fail "info"; }
grep -q 'Čeština: v1.11LoD FINAL 2.1.0.b5' "$work/info.out" || { cat "$work/info.out"; fail "info does not report the installation"; }
grep -q 'Instdir:"C:\\Games\\Diablo II"' "$work/info.out" || { cat "$work/info.out"; fail "game not found through the registry"; }
grep -q 'Instalovány České titulky: Ano' "$work/info.out" || { cat "$work/info.out"; fail "subtitles not installed"; }

# The Windows program's own file version, as the Linux build states it.
run version > "$work/version.out" 2>&1 || { cat "$work/version.out"; fail "version"; }
[ "$(tr -d '\r' < "$work/version.out")" = "$("$native/brevanta" version)" ] || { cat "$work/version.out"; fail "version differs from the Linux build's"; }

# The same installation by the Linux build: same library, same files in the archive.
(cd "$work" && "$native/brevanta" --game-dir "$work/linux/Diablo II" --yes install --parts 1-10 >"$work/linux.out" 2>&1) || { tail -5 "$work/linux.out"; fail "linux install"; }
cmp "$games/Diablo II/d2lang.dll" "$work/linux/Diablo II/d2lang.dll" || fail "language library differs from the Linux build's"
mpq="$native/tools/mpq/brevanta-mpq"
for name in 'data\version' 'installed' 'data\local\lng\usa\string.tbl' 'data\local\lng\usa\expansionstring.tbl' \
            'data\local\lng\usa\patchstring.tbl' 'data\local\video\USA\d2intro640x292.bik'; do
  "$mpq" extract "$games/Diablo II/v2azadi.vur" "$name" "$work/w.bin" || fail "extract $name (Windows)"
  "$mpq" extract "$work/linux/Diablo II/v2azadi.vur" "$name" "$work/l.bin" || fail "extract $name (Linux)"
  cmp "$work/w.bin" "$work/l.bin" || fail "$name differs between the Windows and the Linux build"
done

# The toolkit's Windows programs read what the Linux ones read.
wintools=$(dirname "$exe")/tools
if [ -f "$wintools/mpq/brevanta-mpq.exe" ] && [ -f "$wintools/tbl/brevanta-tbl.exe" ]; then
  cp "$wintools/mpq/brevanta-mpq.exe" "$wintools/tbl/brevanta-tbl.exe" "$WINEPREFIX/drive_c/"
  win() { (cd "$WINEPREFIX/drive_c" && timeout 120 "$wine" "$@" | tr -d '\r'); }
  archive='C:\Games\Diablo II\v2azadi.vur'
  win brevanta-mpq.exe list "$archive" > "$work/list.win" || fail "brevanta-mpq.exe list"
  "$mpq" list "$games/Diablo II/v2azadi.vur" > "$work/list.linux"
  diff "$work/list.win" "$work/list.linux" || fail "brevanta-mpq.exe lists another archive than brevanta-mpq"
  win brevanta-mpq.exe extract "$archive" 'data\local\lng\usa\string.tbl' 'C:\string.tbl' || fail "brevanta-mpq.exe extract"
  "$mpq" extract "$games/Diablo II/v2azadi.vur" 'data\local\lng\usa\string.tbl' "$work/string.tbl"
  cmp "$WINEPREFIX/drive_c/string.tbl" "$work/string.tbl" || fail "brevanta-mpq.exe extracts other bytes"
  # Standard output takes the bytes as they are: no line end made CR LF on the way.
  (cd "$WINEPREFIX/drive_c" && timeout 120 "$wine" brevanta-mpq.exe extract "$archive" 'data\local\lng\usa\string.tbl' -) \
    > "$work/string.out" || fail "brevanta-mpq.exe extract to standard output"
  cmp "$work/string.out" "$work/string.tbl" || fail "brevanta-mpq.exe changes the bytes it writes to standard output"
  win brevanta-tbl.exe dump 'C:\string.tbl' > "$work/dump.win" || fail "brevanta-tbl.exe dump"
  "$native/tools/tbl/brevanta-tbl" dump "$work/string.tbl" > "$work/dump.linux"
  cmp "$work/dump.win" "$work/dump.linux" || fail "brevanta-tbl.exe dumps other text than brevanta-tbl"
  grep -q . "$work/dump.win" || fail "empty table dump"
  echo "brevanta-mpq.exe and brevanta-tbl.exe agree with the Linux programs"

  # An archive past 2 GiB (a sparse file, its tables at 3 GiB): the Windows tool reads and adds
  # to it, although the Windows C library's long holds only 2 GiB.
  fixture="$native/tests/mpq/mpq_sparse_fixture"
  if [ -x "$fixture" ]; then
    "$fixture" "$work/big.mpq" 0xC0000000 "far past two gigabytes" || fail "sparse archive"
    big="Z:$(tr / '\\' <<<"$work/big.mpq")"
    printf 'added under Wine' > "$WINEPREFIX/drive_c/added.txt"
    win brevanta-mpq.exe add "$big" 'data\b.txt' 'C:\added.txt' > /dev/null || fail "brevanta-mpq.exe add past 2 GiB"
    win brevanta-mpq.exe list "$big" > "$work/big.win" || fail "brevanta-mpq.exe list past 2 GiB"
    "$mpq" list "$work/big.mpq" > "$work/big.linux"
    diff "$work/big.win" "$work/big.linux" || fail "brevanta-mpq.exe lists the large archive otherwise"
    win brevanta-mpq.exe extract "$big" 'data\a.txt' 'C:\a.txt' || fail "brevanta-mpq.exe extract past 2 GiB"
    [ "$(cat "$WINEPREFIX/drive_c/a.txt")" = "far past two gigabytes" ] || fail "wrong bytes from the large archive"
    "$mpq" extract "$work/big.mpq" 'data\b.txt' "$work/b.txt" || fail "the file added under Wine"
    [ "$(cat "$work/b.txt")" = "added under Wine" ] || fail "the file added under Wine reads otherwise"
    [ "$(stat -c %s "$work/big.mpq")" -gt 3221225472 ] || fail "the large archive shrank"
    echo "brevanta-mpq.exe reads and adds to an archive past 2 GiB"
  fi
else
  echo "note: the toolkit's .exe programs are not built; their check is left out"
fi

# A game folder that takes no writes (a read-only mount of a copy): the installation ends with
# its message and leaves the folder as it was. Left out where this user cannot mount.
mkdir -p "$work/rosrc" "$work/ro"
cp -r "$work/linux/Diablo II" "$work/rosrc/"
rm -f "$work/rosrc/Diablo II/v2azadi.vur"
cp "$work/d2lang.original" "$work/rosrc/Diablo II/d2lang.dll"
if mount --bind "$work/rosrc" "$work/ro" 2>/dev/null; then
  if mount -o remount,ro,bind "$work/ro" 2>/dev/null; then
    listing() { (cd "$work/ro/Diablo II" && find . -type f -exec sha256sum {} + | sort); }
    before=$(listing)
    ro_dir="Z:$(tr / '\\' <<<"$work/ro/Diablo II")"
    status=0
    run --game-dir "$ro_dir" --yes install --parts 1-9 > "$work/ro.out" 2>&1 || status=$?
    umount_ro() { umount "$work/ro" 2>/dev/null || true; }
    [ "$status" = 1 ] || { umount_ro; cat "$work/ro.out"; fail "install into a read-only folder ended with $status, not 1"; }
    grep -q 'Do adresáře hry nelze zapisovat.' "$work/ro.out" || { umount_ro; cat "$work/ro.out"; fail "no clear message for a read-only folder"; }
    [ "$(listing)" = "$before" ] || { umount_ro; fail "the read-only folder changed"; }
    echo "read-only game folder: $(grep -c . "$work/ro.out") lines of message, folder unchanged"
  else
    echo "note: no read-only remount here; that check is left out"
  fi
  umount "$work/ro" 2>/dev/null || true
else
  echo "note: this user cannot mount; the read-only folder check is left out"
fi

# The folder the program lies in is the player's Downloads folder: what else lies there never
# runs inside the program nor decides what it installs. With the search order Windows uses for
# a DLL that is no KnownDLL (native first, from the program's folder), a planted winmm.dll (it
# leaves a marker when it is loaded) stays unloaded; a package and an archive holding the six
# video names there (each with a digest list or file of its own) change nothing the report
# says. (A planted version.dll is left out here: Wine's own user32.dll imports version.dll, so
# under Wine it is loaded into every windowed program; on Windows user32 is a KnownDLL whose
# imports come from System32. That the program itself imports neither is checked on its import
# table by windows_build_check.sh.)
cc=$(command -v x86_64-w64-mingw32-gcc-posix || command -v x86_64-w64-mingw32-gcc || true)
if [ -n "$cc" ]; then
  here=$(dirname "$0")
  for dll in winmm; do
    "$cc" -shared -O2 -w -DMARKER_NAME="\"$dll\"" -o "$WINEPREFIX/drive_c/$dll.dll" "$here/fixtures/planted_marker.c" ||
      fail "cannot build the planted $dll.dll"
  done
  "$native/tools/pack/brevanta-pack" --subtitles "$BREVANTA_SOURCE_DIR/assets/subtitles" "$WINEPREFIX/drive_c/titulky.mpq" --video-size 4096 >/dev/null
  cp "$WINEPREFIX/drive_c/titulky.mpq" "$WINEPREFIX/drive_c/zorvakin.mpq"
  sha256sum "$WINEPREFIX/drive_c/zorvakin.mpq" | sed 's|  .*|  zorvakin.mpq|' > "$WINEPREFIX/drive_c/zorvakin.mpq.sha256"
  WINEDLLOVERRIDES="mscoree,mshtml=;version,winmm=n,b" run info > "$work/planted-info.out" 2>&1 || { cat "$work/planted-info.out"; fail "info beside planted files"; }
  WINEDLLOVERRIDES="mscoree,mshtml=;version,winmm=n,b" run version > "$work/planted-version.out" 2>&1 || fail "version beside planted files"
  [ ! -e "$WINEPREFIX/drive_c/planted-winmm.ran" ] || fail "the planted winmm.dll ran inside the installer"
  diff "$work/info.out" "$work/planted-info.out" || fail "files in the program's folder changed the report"
  # The marker DLLs work: a program that loads them by name from its folder leaves the marker.
  printf '#include <windows.h>\nint main(void){return LoadLibraryA("winmm.dll")?0:1;}\n' > "$work/loader.c"
  "$cc" -O2 -o "$WINEPREFIX/drive_c/loader.exe" "$work/loader.c" || fail "cannot build the loader"
  (cd "$WINEPREFIX/drive_c" && WINEDLLOVERRIDES="mscoree,mshtml=;version,winmm=n,b" timeout 120 "$wine" loader.exe) || fail "the loader"
  [ -e "$WINEPREFIX/drive_c/planted-winmm.ran" ] || fail "the marker DLL leaves no marker when it is loaded"
  rm -f "$WINEPREFIX/drive_c/"{winmm.dll,loader.exe,titulky.mpq,zorvakin.mpq,zorvakin.mpq.sha256,planted-*.ran}
  echo "a planted winmm.dll never ran; a package and subtitles beside the program changed nothing"
else
  echo "note: no mingw-w64 C compiler; the planted DLL check is left out"
fi

# A game folder whose name holds Czech letters, given on the command line: installed.
czech="$WINEPREFIX/drive_c/Hry/Diablo II čeština"
mkdir -p "$czech"
cp -r "$work/rosrc/Diablo II/." "$czech/"
LC_ALL=C.UTF-8 run --game-dir 'C:\Hry\Diablo II čeština' --yes install --parts 1-9 > "$work/czech.out" 2>&1 ||
  { cat "$work/czech.out"; fail "install into a folder with Czech letters"; }
[ -f "$czech/v2azadi.vur" ] || fail "no v2azadi.vur in the folder with Czech letters"
LC_ALL=C.UTF-8 run --game-dir 'C:\Hry\Diablo II čeština' --yes uninstall > "$work/czech-un.out" 2>&1 || { cat "$work/czech-un.out"; fail "uninstall from the folder with Czech letters"; }
echo "a game folder with Czech letters: installed and uninstalled"

# Uninstall restores the library byte for byte and deletes the archive.
run --yes uninstall > "$work/uninstall.out" 2>&1 || { cat "$work/uninstall.out"; fail "uninstall"; }
[ ! -e "$games/Diablo II/v2azadi.vur" ] || fail "v2azadi.vur still there after uninstall"
cmp "$games/Diablo II/d2lang.dll" "$work/d2lang.original" || fail "library not restored"
echo "Windows build under Wine: install, info and uninstall agree with the Linux build"

# A game under Program Files whose player's VirtualStore holds copies of the archive and the
# library, left by an earlier run without administrator rights: info names them, installing
# deletes them (the game then reads the real files), uninstalling too.
pf="$WINEPREFIX/drive_c/Program Files (x86)/Diablo II"
mkdir -p "$pf"
cp -r "$work/rosrc/Diablo II/." "$pf/"
local_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -1)
[ -d "$local_dir" ] || fail "no AppData\\Local in the prefix"
store="$local_dir/VirtualStore/Program Files (x86)/Diablo II"
stale() {
  mkdir -p "$store"
  printf 'stale' > "$store/v2azadi.vur"
  cp "$work/linux/Diablo II/d2lang.dll" "$store/d2lang.dll"
}
stale
pfdir='C:\Program Files (x86)\Diablo II'
run --game-dir "$pfdir" info > "$work/vs-info.out" 2>&1 || { cat "$work/vs-info.out"; fail "info with VirtualStore copies"; }
[ "$(grep -c 'starou kopii: .*VirtualStore\\Program Files (x86)\\Diablo II\\' "$work/vs-info.out")" = 2 ] ||
  { cat "$work/vs-info.out"; fail "info does not name both VirtualStore copies"; }
run --game-dir "$pfdir" --yes install --parts 1-9 > "$work/vs-install.out" 2>&1 || { cat "$work/vs-install.out"; fail "install with VirtualStore copies"; }
[ ! -e "$store/v2azadi.vur" ] && [ ! -e "$store/d2lang.dll" ] || fail "install left the VirtualStore copies in force"
[ -f "$pf/v2azadi.vur" ] || fail "no v2azadi.vur under Program Files"
run --game-dir "$pfdir" info > "$work/vs-info2.out" 2>&1
! grep -q 'starou kopii' "$work/vs-info2.out" || fail "info still names copies after installing"
stale
run --game-dir "$pfdir" --yes uninstall > "$work/vs-uninstall.out" 2>&1 || { cat "$work/vs-uninstall.out"; fail "uninstall with VirtualStore copies"; }
[ ! -e "$store/v2azadi.vur" ] && [ ! -e "$store/d2lang.dll" ] || fail "uninstall left the VirtualStore copies in force"
cmp "$pf/d2lang.dll" "$work/d2lang.original" || fail "library under Program Files not restored"
echo "VirtualStore copies: named by info, deleted by install and by uninstall"

# Layouts in which the "copies" in the VirtualStore are the game's own files: a store that is a
# link up the tree (the game's store is the game folder itself), and a game path that climbs out
# of the store into a folder of its own. Nothing of the game is deleted, what only looks like a
# copy is named, and install and uninstall leave the library as it was.
sums() { (cd "$1" && find . -type f ! -name '*.lock' -exec sha256sum {} + | sort); }
lookalikes() {  # $1: game folder as the game sees it, $2: its host path, $3: what the case is
  local before
  before=$(sums "$2")
  run --game-dir "$1" info > "$work/la-info.out" 2>&1 || { cat "$work/la-info.out"; fail "info ($3)"; }
  grep -q 'není kopie ve složce VirtualStore' "$work/la-info.out" || { cat "$work/la-info.out"; fail "look-alikes not named ($3)"; }
  run --game-dir "$1" --yes install --parts 1-9 > "$work/la-install.out" 2>&1 || { cat "$work/la-install.out"; fail "install ($3)"; }
  [ -f "$2/d2lang.dll" ] && [ -f "$2/v2azadi.vur" ] || fail "the game lost its files ($3)"
  run --game-dir "$1" --yes uninstall > "$work/la-uninstall.out" 2>&1 || { cat "$work/la-uninstall.out"; fail "uninstall ($3)"; }
  cmp "$2/d2lang.dll" "$work/d2lang.original" || fail "library not restored ($3)"
  [ "$(sums "$2")" = "$before" ] || { diff <(echo "$before") <(sums "$2"); cat "$work/la-install.out" "$work/la-uninstall.out"; fail "the game folder changed ($3)"; }
  echo "VirtualStore look-alikes left alone: $3"
}
rm -rf "$local_dir/VirtualStore"
ln -s ../../../.. "$local_dir/VirtualStore"
lookalikes "$pfdir" "$pf" "a store that is a link up the tree"
rm "$local_dir/VirtualStore"
mkdir -p "$local_dir/VirtualStore/Program Files (x86)" "$WINEPREFIX/drive_c/victim"
cp -r "$work/rosrc/Diablo II/." "$WINEPREFIX/drive_c/victim/"
rm -f "$WINEPREFIX/drive_c/victim/d2lang.dll.brevanta-orig"  # the game as it was before any installation
lookalikes 'C:\Program Files (x86)\..\..\..\..\..\..\victim' "$WINEPREFIX/drive_c/victim" "a game path that climbs out of the store"

# A game folder whose path is 270 characters long, with its subtitle archive inside.
long='C:'
host="$WINEPREFIX/drive_c"
while [ $(( ${#long} + 61 )) -le 250 ]; do long="$long\\$(printf 'd%.0s' $(seq 1 60))"; host="$host/$(printf 'd%.0s' $(seq 1 60))"; done
rest=$((270 - ${#long} - 1))
long="$long\\$(printf 'e%.0s' $(seq 1 $rest))"; host="$host/$(printf 'e%.0s' $(seq 1 $rest))"
[ ${#long} = 270 ] || fail "the long path is ${#long} characters, not 270"
mkdir -p "$host"
cp -r "$work/rosrc/Diablo II/." "$host/"
run --game-dir "$long" --yes install --parts 1-10 > "$work/long.out" 2>&1 || { cat "$work/long.out"; fail "install into a 270-character game folder"; }
run --game-dir "$long" info > "$work/long-info.out" 2>&1 || { cat "$work/long-info.out"; fail "info of a 270-character game folder"; }
grep -q 'Instalovány České titulky: Ano' "$work/long-info.out" || { cat "$work/long-info.out"; fail "subtitles of a 270-character game folder"; }
echo "a game folder of 270 characters: installed with its subtitles"

# Links in the game folder in place of the lock, the work files and a write test of a killed run,
# pointing outside it (the Windows program does not see them as links under Wine): install and
# uninstall never touch what they point at. A lock that leads out of the folder is refused with
# its reason (the run then changes nothing), so the lock has a layout of its own.
links_case() {  # $1: what the case is; the rest: the names made links
  local what=$1 links="$WINEPREFIX/drive_c/linked" name
  shift
  rm -rf "$links" "$work/outside"
  mkdir -p "$links" "$work/outside"
  cp -r "$work/rosrc/Diablo II/." "$links/"
  rm -f "$links/d2lang.dll.brevanta-orig"
  for name in "$@"; do
    echo "someone else's $name" > "$work/outside/$name"
    ln -s "$work/outside/$name" "$links/$name"
  done
  run --game-dir 'C:\linked' --yes install --parts 1-9 > "$work/links-install.out" 2>&1 || true
  run --game-dir 'C:\linked' --yes uninstall > "$work/links-uninstall.out" 2>&1 || true
  for name in "$@"; do
    [ "$(cat "$work/outside/$name" 2>/dev/null)" = "someone else's $name" ] ||
      { cat "$work/links-install.out" "$work/links-uninstall.out"; fail "the target of $name was touched ($what)"; }
  done
  cmp "$links/d2lang.dll" "$work/d2lang.original" || fail "library not restored ($what)"
  echo "links in place of $what: their targets untouched (install said: $(head -c 120 "$work/links-install.out" | tr '\n' ' '))"
}
links_case "the lock" v2azadi.vur.lock
links_case "the work files and a write test" v2azadi.vur.tmp d2lang.dll.brevanta-new brevanta-write-test-999999999.tmp
