#!/usr/bin/env bash
# The translation project in the repository as CI keeps it: the committed template
# assets/package/po/brevanta.pot is what the English sources strings/*en.txt give, and
# translate-toolkit's pofilter finds nothing in po/cs.po beyond the findings reviewed in
# po/pofilter-reviewed.txt (each explained in po/README.md).
# Usage: translation_check.sh BREVANTA-PACK SOURCE_DIR
set -euo pipefail
pack=$1 src=$2
po="$src/assets/package/po"
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v pofilter >/dev/null || fail "pofilter is missing (Debian package translate-toolkit; scripts/deps.sh installs it)"
# Debian's Python, which has Debian's polib (a python3 of its own earlier in PATH may not).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -c 'import polib' 2>/dev/null || fail "polib is missing (Debian package python3-polib; scripts/deps.sh installs it)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$pack" --export-pot "$src/assets/package" "$tmp/brevanta.pot" >/dev/null
if ! cmp -s "$tmp/brevanta.pot" "$po/brevanta.pot"; then
  diff -u "$po/brevanta.pot" "$tmp/brevanta.pot" | head -40 >&2 || true
  fail "po/brevanta.pot is not what strings/*en.txt give; run: brevanta-pack --export-pot assets/package assets/package/po/brevanta.pot"
fi

pofilter --progress=none -i "$po/cs.po" -o "$tmp/findings.po" 2>"$tmp/pofilter.err" || fail "pofilter: $(cat "$tmp/pofilter.err")"
# One line per finding: TEST<TAB>KEY<TAB>ENGLISH (tabs and line ends in a text as \t and \n).
"$python" - "$tmp/findings.po" > "$tmp/findings.txt" <<'PY'
import sys, polib
def esc(s): return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')
found = set()
for e in polib.pofile(sys.argv[1]):
    for line in e.tcomment.splitlines():
        if line.startswith('(pofilter) '):
            found.add('%s\t%s\t%s' % (line[11:].split(':')[0], esc(e.msgctxt or ''), esc(e.msgid)))
print('\n'.join(sorted(found)))
PY
grep -v '^#' "$po/pofilter-reviewed.txt" | grep . | sort > "$tmp/reviewed.txt" || true
new=$(comm -23 "$tmp/findings.txt" "$tmp/reviewed.txt")
[ -z "$new" ] || fail "pofilter finds in po/cs.po what no one has reviewed (mend it, or add it to po/pofilter-reviewed.txt and say why in po/README.md):
$new"
echo ok
