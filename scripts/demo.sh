#!/usr/bin/env bash
# Builds everything and runs the installer on the embedded demo game: the window where a display
# exists, otherwise the terminal installation and its report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"

build=build/release
demo=demo
game="$demo/Diablo II"
rm -rf "$demo"
mkdir -p "$demo"
"$build/tools/demogame/brevanta-demogame" "$demo"
# The build's subtitle archive (its videos are the ones the package knows) in the game folder,
# where the installer's search finds it.
cp "$build/subtitles/tormelvix.mpq" "$game/tormelvix.mpq"
echo "demo game: $game"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && "$build/brevanta" --game-dir "$game" 2>/dev/null; then
  exit 0
fi
echo "== brevanta install --yes (all parts)"
"$build/brevanta" --game-dir "$game" --yes install --parts 1-10
echo "== brevanta info"
"$build/brevanta" --game-dir "$game" info
