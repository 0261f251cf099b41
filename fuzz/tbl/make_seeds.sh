#!/bin/sh
# Writes the seed tables of fuzz_tbl with brevanta-tbl. Usage: make_seeds.sh PATH/TO/brevanta-tbl
set -e
T=$1
D=$(dirname "$0")/corpus/tbl
tmp=$(mktemp -d)
printf 'x\tHello\nkey\tWorld\n---\nother\tText\n' > $tmp/small.txt
printf 'x\tOne\nx\tTwo\nx\tThree\nK\303\255\304\215\t\304\214esk\303\275\n---\n\\N\tkeyless\nvalueless\t\\N\n\\N\t\\N\n' > $tmp/missing.txt
printf 'a\t1\ne\t2\ni\t3\n---\nz\t4\n' > $tmp/probe.txt
printf 'only\tindexed\n' > $tmp/indexed.txt
for n in small missing probe indexed; do "$T" build $tmp/$n.txt $D/seed-$n.tbl; done
rm -r $tmp
