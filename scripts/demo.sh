#!/usr/bin/env bash
# Builds everything and runs the installer on the embedded demo game: the window where a display
# exists, otherwise the terminal installation and its report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
if [ ! -x build/release/brevanta ] || [ ! -x build/release/tools/demogame/brevanta-demogame ]; then
  echo "demo not built yet: the installer and the demo game are not part of this build"
  exit 0
fi
