#!/bin/sh
# Writes the seeds of the fuzz targets of state: the "installed" marker, the language library and
# the version text of an executable. Usage: make_seeds.sh
set -e
D=$(dirname "$0")/corpus
printf '1\n2\n5\n10\n' > $D/installed/parts
printf '# parts of the localization\n  3\r\n#7\n 16\n17\n-1\n4x\n' > $D/installed/comments
# A library as the game holds it: the game's own language, then its table of codes with "POL"
# between "RUS" and "CHI".
printf 'D2Lang\0\0USA\0\020\021\022\023ENG\0ESP\0DEU\0RUS\0POL\0CHI\0\0\0\0\0\0\0\0\0' > $D/language_library/game
printf 'D2Lang\0\0CZE\0\020\021\022\023ENG\0ESP\0DEU\0RUS\0USA\0CHI\0\0\0\0\0\0\0\0\0' > $D/language_library/changed
printf 'D2Lang\0\0USA\0\020\021\022\023ENG\0ESP\0DEU\0RUS\0USA\0CHI\0\0\0\0\0\0\0\0\0' > $D/language_library/table_only
printf '1, 0, 11, 1' > $D/file_version/commas
printf '1.0.13.60' > $D/file_version/dots
printf '1,.,0.,.13...60' > $D/file_version/runs
