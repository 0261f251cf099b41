#!/usr/bin/env bash
# brevanta over a made-up home folder: the game in a Lutris, a Bottles (Flatpak) and a Steam
# prefix, with a broken prefix and a ~/.wine without the game before them.
# Usage: prefixes_test.sh INSTALLER DEMOGAME
set -euo pipefail
installer=$1 demogame=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
fail() { echo "FAIL: $*" >&2; exit 1; }

# prefix DIR [GAME_FOLDER DEMOGAME_OPTIONS...]: a prefix in the home, with the demo game on its
# drive C: under GAME_FOLDER (written with slashes) and the current user's InstallPath naming it.
prefix() {
  local p=$home/$1
  mkdir -p "$p/dosdevices" "$p/drive_c"
  ln -s ../drive_c "$p/dosdevices/c:"
  printf 'WINE REGISTRY Version 2\n\n#arch=win32\n' >"$p/system.reg"
  printf 'WINE REGISTRY Version 2\n\n#arch=win32\n' >"$p/user.reg"
  [ $# -ge 2 ] || return 0
  local windows=${2//\//'\\'}
  printf '\n[Software\\\\Blizzard Entertainment\\\\Diablo II] 1\n"InstallPath"="C:\\\\%s"\n' "$windows" >>"$p/user.reg"
  "$demogame" "$work/made" "${@:3}" >/dev/null
  mkdir -p "$(dirname "$p/drive_c/$2")"
  mv "$work/made/Diablo II" "$p/drive_c/$2"
  rm -rf "$work/made"
}

prefix .wine
mkdir -p "$home/Games/broken/user.reg"
printf '\377\000[[[\n"InstallPath"="C:\\' >"$home/Games/broken/system.reg"
prefix Games/diablo-ii "Games/Diablo II" --version 1.09 --no-expansion
prefix .var/app/com.usebottles.bottles/data/bottles/bottles/D2 "D2" --version 1.10
prefix .local/share/Steam/steamapps/compatdata/4123456789/pfx "Program Files/Diablo II" --version 1.11
lutris=$home/Games/diablo-ii
bottles=$home/.var/app/com.usebottles.bottles/data/bottles/bottles/D2
steam=$home/.local/share/Steam/steamapps/compatdata/4123456789/pfx

brevanta() { env -u WINEPREFIX -u XDG_DATA_HOME HOME="$home" "$installer" "$@"; }
tab=$'\t'

# Every installation, one line each, in the order of the search.
out=$(brevanta games) || fail "games ended with $?"
# (a backslash of a Windows path is written doubled, as every field escapes it)
expected="Lutris$tab$lutris${tab}C:\\\\Games\\\\Diablo II$tab$lutris/drive_c/Games/Diablo II${tab}Verze: 1.09${tab}Datadisk: Ne${tab}Čeština: Ne
Bottles (Flatpak)$tab$bottles${tab}C:\\\\D2$tab$bottles/drive_c/D2${tab}Verze: 1.10${tab}Datadisk: LoD${tab}Čeština: Ne
Steam$tab$steam${tab}C:\\\\Program Files\\\\Diablo II$tab$steam/drive_c/Program Files/Diablo II${tab}Verze: 1.11${tab}Datadisk: LoD${tab}Čeština: Ne"
[ "$out" = "$expected" ] || fail "games listed:"$'\n'"$out"$'\n'"expected:"$'\n'"$expected"

# The first one wins, and the report names its prefix.
out=$(brevanta info) || fail "info ended with $?"
grep -qx 'Instalováno: Diablo II v1.09' <<<"$out" || fail "info did not take the Lutris game: $out"
grep -qx 'Wine: ~/Games/diablo-ii' <<<"$out" || fail "info does not name the Lutris prefix: $out"

# --prefix picks one, for every command: the installation goes into the Steam game only.
out=$(brevanta --prefix "$steam" info) || fail "--prefix info ended with $?"
grep -qx 'Instalováno: Diablo II v1.11LoD MOD' <<<"$out" || fail "--prefix did not take the Steam game: $out"
grep -qx 'Wine: ~/.local/share/Steam/steamapps/compatdata/4123456789/pfx' <<<"$out" || fail "info names another prefix: $out"
brevanta --prefix "$steam" --yes install --parts 1-9 2>/dev/null || fail "install with --prefix ended with $?"
out=$(brevanta games | cut -f1,7)
[ "$out" = "Lutris${tab}Čeština: Ne
Bottles (Flatpak)${tab}Čeština: Ne
Steam${tab}Čeština: Ano" ] || fail "the installation went elsewhere: $out"
[ "$(brevanta --prefix "$bottles" games | cut -f1,2)" = "--prefix$tab$bottles" ] || fail "games --prefix lists more than the prefix"

# $WINEPREFIX still wins, alone.
out=$(env XDG_DATA_HOME= HOME="$home" WINEPREFIX="$bottles" "$installer" info) || fail "info with WINEPREFIX ended with $?"
grep -qx 'Instalováno: Diablo II v1.10LoD MOD' <<<"$out" || fail "WINEPREFIX did not win: $out"
grep -qx 'Wine: ~/.var/app/com.usebottles.bottles/data/bottles/bottles/D2' <<<"$out" || fail "info with WINEPREFIX: $out"
[ "$(env HOME="$home" WINEPREFIX="$bottles" "$installer" games | cut -f1,2)" = "WINEPREFIX$tab$bottles" ] || fail "games with WINEPREFIX"

# A folder given with --game-dir is no prefix's: no Wine line.
out=$(brevanta --game-dir "$lutris/drive_c/Games/Diablo II" info) || fail "--game-dir info ended with $?"
! grep -q '^Wine:' <<<"$out" || fail "--game-dir reports a prefix: $out"

# No game anywhere: games says so and succeeds; the other commands fail to start as before.
mkdir -p "$work/empty"
out=$(env -u WINEPREFIX HOME="$work/empty" "$installer" games) || fail "games without a game ended with $?"
[ "$out" = "Hra Diablo II nebyla nalezena v žádném prefixu Wine." ] || fail "games without a game: $out"
rc=0; env -u WINEPREFIX HOME="$work/empty" "$installer" info >/dev/null 2>&1 || rc=$?
[ $rc = 3 ] || fail "info without a game ended with $rc"

# A folder that is no prefix is refused as wrong usage.
rc=0; brevanta --prefix "$home/Games" info >/dev/null 2>&1 || rc=$?
[ $rc = 2 ] || fail "--prefix of a non-prefix ended with $rc"
# A prefix whose folder name holds a tab and a line break cannot pose as installations of its
# own: each field is written with the escapes of brevanta-tbl's text form.
home=$work/home2
prefix "Games/evil${tab}x"$'\n'"Lutris${tab}fake\\" "D2" --version 1.10
out=$(brevanta games) || fail "games over an odd folder name ended with $?"
[ "$(wc -l <<<"$out")" = 1 ] || fail "games printed a line of its own for a folder name: $out"
[ "$(cut -f2,4 <<<"$out")" = "$home/Games/evil\\tx\\nLutris\\tfake\\\\$tab$home/Games/evil\\tx\\nLutris\\tfake\\\\/drive_c/D2" ] ||
  fail "games did not escape the folder name: $out"
# A game whose Game.exe is there but cannot be looked at (here a link that leads to itself) is
# listed with the file and the system's reason in place of a version; the other game is listed
# as ever, and the command ends as one that showed an error.
home=$work/home3
prefix Games/good "D2" --version 1.10
prefix Games/flaky "D2" --version 1.11
rm "$home/Games/flaky/drive_c/D2/Game.exe"
ln -s Game.exe "$home/Games/flaky/drive_c/D2/Game.exe"
rc=0; out=$(brevanta games 2>"$work/games.err") || rc=$?
[ $rc = 1 ] || fail "games over an unreadable Game.exe ended with $rc"
[ "$(wc -l <<<"$out")" = 2 ] || fail "games did not list both games: $out"
grep -q "^Lutris$tab$home/Games/good$tab.*${tab}Verze: 1.10$tab" <<<"$out" || fail "the readable game is not listed as ever: $out"
flaky=$(grep "^Lutris$tab$home/Games/flaky$tab" <<<"$out") || fail "the unreadable game is not listed: $out"
reason=": $(cut -f5- <<<"$flaky")"
case "$reason" in
  ": Soubor hry nelze přečíst: "*"/D2/Game.exe: Too many levels of symbolic links") ;;
  *) fail "the unreadable game's line does not name the file and the reason: $flaky" ;;
esac
grep -q "^Soubor hry nelze přečíst: nic nebylo změněno" "$work/games.err" || fail "games showed no error: $(cat "$work/games.err")"
grep -q "/D2/Game.exe: Too many levels of symbolic links$" "$work/games.err" || fail "the error names no file: $(cat "$work/games.err")"
! grep -q "Verze: 0.00" <<<"$out" || fail "games shows an unreadable game as version 0: $out"
echo "ok"
