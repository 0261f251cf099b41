#!/usr/bin/env bash
# The PO files of the toolkit through the tools a translation team uses: msgfmt --check takes
# them, --check-format catches a Czech text whose conversions differ from the English, and what
# msgcat (also --no-location), msgmerge against the committed template, msgattrib and polib's
# save write is still read by our import, which then leaves the sources byte for byte. A
# translator's comment and a fuzzy flag set in polib come back in the next export.
# Usage: gettext_test.sh BREVANTA-PACK BREVANTA-TBL BREVANTA-DEMOGAME SOURCE_DIR
set -euo pipefail
pack=$1 tbl=$2 demogame=$3 src=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in msgfmt msgcat msgmerge msgfilter msgattrib; do
  command -v $tool >/dev/null || fail "$tool is missing (Debian package gettext; scripts/deps.sh installs it)"
done
python=/usr/bin/python3  # Debian's, with Debian's polib
[ -x "$python" ] || python=python3
"$python" -c 'import polib' 2>/dev/null || fail "polib is missing (Debian package python3-polib; scripts/deps.sh installs it)"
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

# msgcat rewraps the long texts, --no-location drops the references, msgmerge against the
# committed template keeps every translation, msgattrib sorts the messages, polib saves in its
# own form. Our import reads each and leaves the sources as they were.
msgcat -o "$tmp/cat.po" "$tmp/cz.po"
msgcat --no-location -o "$tmp/noloc.po" "$tmp/cz.po"
grep -q '^#:' "$tmp/noloc.po" && fail "msgcat --no-location kept references"
msgmerge -q -o "$tmp/merged.po" "$tmp/cz.po" "$src/assets/package/po/brevanta.pot"
msgmerge -q --no-location -o "$tmp/merged-noloc.po" "$tmp/cz.po" "$src/assets/package/po/brevanta.pot"
msgattrib --sort-output --no-wrap -o "$tmp/attrib.po" "$tmp/cz.po"
"$python" -c 'import polib, sys; polib.pofile(sys.argv[1]).save(sys.argv[2])' "$tmp/cz.po" "$tmp/polib.po"
for file in cat noloc merged merged-noloc attrib polib; do
  cmp -s "$tmp/$file.po" "$tmp/cz.po" && fail "$file.po is the exported file unchanged: nothing was tested"
  "$pack" --import-po "$tmp/package" "$tmp/$file.po" >/dev/null || fail "--import-po refuses $file.po"
  diff -r "$tmp/orig" "$tmp/package" || fail "$file.po changed the sources"
done

# A reviewer's note and "needs review" set in polib survive the import and the next export;
# the fuzzy translation stays out of the package's table.
"$python" - "$tmp/cz.po" "$tmp/review.po" <<'PY'
import polib, sys
po = polib.pofile(sys.argv[1])
e = po.find('Well met, traveller. I am Ilsabet.', msgctxt='IlsabetGreeting')
e.tcomment = 'Reviewer: "poutníku" sounds old; keep it?'
e.flags.append('fuzzy')
po.save(sys.argv[2])
PY
"$pack" --import-po "$tmp/package" "$tmp/review.po" | grep -q ': 1 strings changed' || fail "the fuzzy translation stayed in the table"
"$pack" --export-po "$tmp/package" "$tmp/again.po" >/dev/null
"$python" - "$tmp/again.po" <<'PY' || fail "the translator's comment or the fuzzy flag was lost"
import polib, sys
e = polib.pofile(sys.argv[1]).find('Well met, traveller. I am Ilsabet.', msgctxt='IlsabetGreeting')
assert e.tcomment == 'Reviewer: "poutníku" sounds old; keep it?', e.tcomment
assert 'fuzzy' in e.flags and e.msgstr == 'Buď zdráv, poutníku. Jsem Ilsabet.', (e.flags, e.msgstr)
PY
msgfmt --check -o /dev/null "$tmp/again.po" || fail "msgfmt --check refuses the file after the round trip"
cp "$tmp/orig/po/cs.po" "$tmp/package/po/cs.po"

# A string table and its Czech partner, and the strings a game keeps English.
"$tbl" build "$src/assets/package/strings/expen.txt" "$tmp/expansionstring.tbl"
# The English under its name in the game, so that frompo takes its strings of the whole translation.
"$tbl" frompo "$src/assets/package/po/cs.po" "$tmp/expansionstring.tbl" "$tmp/cz.tbl"
"$tbl" topo "$tmp/expansionstring.tbl" "$tmp/cz.tbl" "$tmp/table.po"
msgfmt --check -o /dev/null "$tmp/table.po" || fail "msgfmt --check refuses brevanta-tbl's file"
msgcat -o "$tmp/table-cat.po" "$tmp/table.po"
"$tbl" frompo "$tmp/table-cat.po" "$tmp/expansionstring.tbl" "$tmp/back.tbl"
cmp "$tmp/back.tbl" "$tmp/cz.tbl" || fail "the table from msgcat's file differs"

"$demogame" "$tmp/game" --version 1.13 >/dev/null
"$pack" check "$tmp/package" --game-dir "$tmp/game/Diablo II" --untranslated "$tmp/left.po" >/dev/null 2>&1
msgfmt --check -o /dev/null "$tmp/left.po" || fail "msgfmt --check refuses the untranslated strings"
msgmerge -q -o "$tmp/left-merged.po" "$tmp/left.po" "$tmp/left.po"
"$pack" --add-translations "$tmp/package" "$tmp/left-merged.po" | grep -q ': 0 strings added, 0 already' ||
  fail "an untranslated file added strings"
echo ok
