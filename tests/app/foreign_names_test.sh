#!/usr/bin/env bash
# A game folder whose name holds letters Windows-1250 lacks ("ñ", "日本"): the installer
# installs, reports and uninstalls there, from --game-dir and from a Wine prefix's registry, and
# the toolkit reads and writes there. Paths are the system's bytes; a message or a report line
# shows what Windows-1250 lacks as "?".
# Usage: foreign_names_test.sh INSTALLER DEMOGAME MPQ TBL PACK SOURCE_DIR
set -euo pipefail
installer=$1 demogame=$2 mpq=$3 tbl=$4 pack=$5 source=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
home=$work/home
mkdir -p "$home"
brevanta() { env -u WINEPREFIX -u XDG_DATA_HOME HOME="$home" "$installer" "$@"; }

# --game-dir: the folder as the terminal gives it.
folder="$work/Hry ñ 日本"
"$demogame" "$folder" --version 1.09 >/dev/null
game="$folder/Diablo II"
out=$(brevanta --game-dir "$game" info) || fail "info ended with $?: $out"
grep -qx "Instdir:\"$work/Hry ? ??/Diablo II\"" <<<"$out" || fail "the report's folder line: $out"
grep -qx 'Čeština: není' <<<"$out" || fail "info before the installation: $out"
cp "$game/d2lang.dll" "$work/d2lang.before"
brevanta --game-dir "$game" --yes install --parts 1-9 >/dev/null 2>"$work/err" || fail "install ended with $?: $(cat "$work/err")"
[ -f "$game/v2azadi.vur" ] || fail "no localization archive in the game folder"
! cmp -s "$game/d2lang.dll" "$work/d2lang.before" || fail "the language library is unchanged"
out=$(brevanta --game-dir "$game" info) || fail "info after the installation ended with $?"
grep -q '^Čeština: v1.09' <<<"$out" || fail "info after the installation: $out"
brevanta --game-dir "$game" --yes uninstall >/dev/null 2>"$work/err" || fail "uninstall ended with $?: $(cat "$work/err")"
[ ! -e "$game/v2azadi.vur" ] || fail "uninstall left the localization archive"
cmp -s "$game/d2lang.dll" "$work/d2lang.before" || fail "uninstall did not give the language library back"

# A message that names a file of the folder shows it with "?" (the window's fonts are
# Windows-1250): here the lock's place taken by a folder.
mkdir "$game/v2azadi.vur.lock"
rc=0; brevanta --game-dir "$game" --yes install --parts 1-9 >/dev/null 2>"$work/err" || rc=$?
rmdir "$game/v2azadi.vur.lock"
[ $rc = 1 ] || fail "install over a folder in the lock's place ended with $rc"
grep -qF "Soubor: $work/Hry ? ??/Diablo II\\v2azadi.vur.lock" "$work/err" || fail "the message does not show the lock: $(cat "$work/err")"

# The registry of a prefix whose folder and InstallPath hold such letters (Wine writes them as
# \x escapes of UTF-16).
prefix="$home/Hry ñ 日本/prefix"
mkdir -p "$prefix/dosdevices" "$prefix/drive_c"
ln -s ../drive_c "$prefix/dosdevices/c:"
printf 'WINE REGISTRY Version 2\n\n#arch=win32\n' >"$prefix/system.reg"
printf 'WINE REGISTRY Version 2\n\n#arch=win32\n\n[Software\\\\Blizzard Entertainment\\\\Diablo II] 1\n"InstallPath"="C:\\\\Hry \\xf1 \\x65e5\\x672c\\\\Diablo II"\n' >"$prefix/user.reg"
mkdir -p "$prefix/drive_c/Hry ñ 日本"
"$demogame" "$work/made" --version 1.10 >/dev/null
mv "$work/made/Diablo II" "$prefix/drive_c/Hry ñ 日本/Diablo II"
out=$(env XDG_DATA_HOME= HOME="$home" WINEPREFIX="$prefix" "$installer" info) || fail "info in the prefix ended with $?: $out"
grep -qx 'Instdir:"C:\\Hry ? ??\\Diablo II"' <<<"$out" || fail "the prefix's folder line: $out"
grep -qx 'Wine: ~/Hry ? ??/prefix' <<<"$out" || fail "the prefix line: $out"
env XDG_DATA_HOME= HOME="$home" WINEPREFIX="$prefix" "$installer" --yes install --parts 1-9 >/dev/null 2>"$work/err" ||
  fail "install in the prefix ended with $?: $(cat "$work/err")"
[ -f "$prefix/drive_c/Hry ñ 日本/Diablo II/v2azadi.vur" ] || fail "the prefix's game got no localization"

# The toolkit in that folder: an archive listed, a table extracted, dumped, built again and
# added back; a PO template written there.
cd "$folder"
"$mpq" list "$game/d2data.mpq" >"$work/list" || fail "brevanta-mpq list ended with $?"
[ "$(wc -l <"$work/list")" -ge 3 ] || fail "brevanta-mpq list: $(cat "$work/list")"
"$mpq" extract "$game/d2data.mpq" 'data\local\lng\eng\string.tbl' "$folder/ñ 日本.tbl" || fail "brevanta-mpq extract ended with $?"
"$tbl" dump "$folder/ñ 日本.tbl" >"$folder/ñ 日本.txt" || fail "brevanta-tbl dump ended with $?"
"$tbl" build "$folder/ñ 日本.txt" "$folder/znovu ñ.tbl" || fail "brevanta-tbl build ended with $?"
cmp -s "$folder/ñ 日本.tbl" "$folder/znovu ñ.tbl" || fail "the table did not come back the same"
"$tbl" dump - <"$folder/ñ 日本.tbl" | cmp -s - "$folder/ñ 日本.txt" || fail "brevanta-tbl dump - differs"
"$mpq" create "$folder/nový 日本.mpq" >/dev/null || fail "brevanta-mpq create ended with $?"
"$mpq" add "$folder/nový 日本.mpq" 'data\string.tbl' "$folder/znovu ñ.tbl" >/dev/null || fail "brevanta-mpq add ended with $?"
"$mpq" extract "$folder/nový 日本.mpq" 'data\string.tbl' - | cmp -s - "$folder/ñ 日本.tbl" || fail "the added table differs"
# A name inside an archive that Windows-1250 cannot hold is refused with the name.
rc=0; "$mpq" add "$folder/nový 日本.mpq" 'data\日本.tbl' "$folder/znovu ñ.tbl" 2>"$work/err" || rc=$?
[ $rc = 1 ] || fail "an archive name Windows-1250 lacks was taken ($rc)"
grep -qF 'data\日本.tbl: has a character Windows-1250 lacks' "$work/err" || fail "the refusal: $(cat "$work/err")"
mkdir -p "$work/tree/data"
cp "$folder/znovu ñ.tbl" "$work/tree/data/ñ.tbl"
rc=0; "$mpq" build "$folder/strom.mpq" "$work/tree" 2>"$work/err" || rc=$?
[ $rc = 1 ] || fail "build took a file name Windows-1250 lacks ($rc)"
grep -qF 'data\ñ.tbl: has a character Windows-1250 lacks' "$work/err" || fail "the build's refusal: $(cat "$work/err")"
"$pack" --export-pot "$source/assets/package" "$folder/šablona ñ.pot" >/dev/null || fail "brevanta-pack --export-pot ended with $?"
"$pack" --export-pot "$source/assets/package" - | cmp -s - "$folder/šablona ñ.pot" || fail "brevanta-pack --export-pot - differs"
"$pack" check "$source/assets/package" --game-dir "$game" --untranslated "$folder/anglicky ñ.txt" >/dev/null 2>&1 ||
  fail "brevanta-pack check ended with $?"
[ -s "$folder/anglicky ñ.txt" ] || fail "brevanta-pack check wrote no list"
echo "ok"
