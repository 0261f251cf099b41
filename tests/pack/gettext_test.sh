#!/usr/bin/env bash
# The PO files of the toolkit through Debian's gettext tools: msgfmt --check takes them,
# --check-format catches a Czech text whose conversions differ from the English, and what msgcat
# and msgmerge write is still read by our import, which then gives the sources byte for byte.
# Usage: gettext_test.sh BREVANTA-PACK BREVANTA-TBL BREVANTA-DEMOGAME SOURCE_DIR
set -euo pipefail
pack=$1 tbl=$2 demogame=$3 src=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in msgfmt msgcat msgmerge msgfilter; do
  command -v $tool >/dev/null || fail "$tool is missing (Debian package gettext; scripts/deps.sh installs it)"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r "$src/assets/package" "$tmp/package"
cp -r "$src/assets/package" "$tmp/orig"

# The package's table pairs.
"$pack" --export-po "$tmp/package" "$tmp/cz.po" >/dev/null
msgfmt --check --check-header -o /dev/null "$tmp/cz.po" || fail "msgfmt --check refuses the exported file"

# A Czech text with a conversion changed: msgfmt and our import both refuse it.
grep -B3 -x 'msgstr "Počet: %d"' "$tmp/cz.po" | grep -qx '#, c-format' || fail "\"Count: %d\" is not marked c-format"
sed 's/^msgstr "Počet: %d"$/msgstr "Počet: %s"/' "$tmp/cz.po" > "$tmp/bad.po"
if msgfmt --check-format -o /dev/null "$tmp/bad.po" 2>"$tmp/msgfmt.err"; then
  fail "msgfmt --check-format takes %s for %d"
fi
grep -q "format specification" "$tmp/msgfmt.err" || fail "msgfmt refused for another reason: $(cat "$tmp/msgfmt.err")"
line=$(grep -n -x 'msgstr "Počet: %s"' "$tmp/bad.po" | cut -d: -f1)
if "$pack" --import-po "$tmp/package" "$tmp/bad.po" 2>"$tmp/import.err" >/dev/null; then
  fail "--import-po takes %s for %d"
fi
grep -q "bad.po:$line: the printf conversions" "$tmp/import.err" || fail "import refusal: $(cat "$tmp/import.err")"
diff -r "$tmp/orig" "$tmp/package" >/dev/null || fail "a refused import changed the sources"

# msgcat rewraps the long texts; msgmerge with a template made from the file keeps every
# translation. Our import reads both and gives the sources as they were.
msgcat -o "$tmp/cat.po" "$tmp/cz.po"
msgfilter --keep-header -i "$tmp/cz.po" -o "$tmp/cz.pot" sed -e d
msgmerge -q -o "$tmp/merged.po" "$tmp/cz.po" "$tmp/cz.pot"
for file in cat merged; do
  cmp -s "$tmp/$file.po" "$tmp/cz.po" && fail "$file.po is the exported file unchanged: nothing was tested"
  "$pack" --import-po "$tmp/package" "$tmp/$file.po" >/dev/null || fail "--import-po refuses $file.po"
  diff -r "$tmp/orig" "$tmp/package" || fail "$file.po changed the sources"
done

# A string table and its Czech partner, and the strings a game keeps English.
"$tbl" build "$src/assets/package/strings/expen.txt" "$tmp/en.tbl"
"$tbl" build "$src/assets/package/strings/expcz.txt" "$tmp/cz.tbl"
"$tbl" topo "$tmp/en.tbl" "$tmp/cz.tbl" "$tmp/table.po"
msgfmt --check -o /dev/null "$tmp/table.po" || fail "msgfmt --check refuses brevanta-tbl's file"
msgcat -o "$tmp/table-cat.po" "$tmp/table.po"
"$tbl" frompo "$tmp/table-cat.po" "$tmp/en.tbl" "$tmp/back.tbl"
cmp "$tmp/back.tbl" "$tmp/cz.tbl" || fail "the table from msgcat's file differs"

"$demogame" "$tmp/game" --version 1.13 >/dev/null
"$pack" check "$tmp/package" --game-dir "$tmp/game/Diablo II" --untranslated "$tmp/left.po" >/dev/null 2>&1
msgfmt --check -o /dev/null "$tmp/left.po" || fail "msgfmt --check refuses the untranslated strings"
msgmerge -q -o "$tmp/left-merged.po" "$tmp/left.po" "$tmp/left.po"
"$pack" --add-translations "$tmp/package" "$tmp/left-merged.po" | grep -q ': 0 strings added' ||
  fail "an untranslated file added strings"
echo ok
