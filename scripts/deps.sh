#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tools and the tests need (only those missing),
# and any further packages named as arguments (scripts/bench.sh asks for `time` and the peers it
# measures against: zip, unzip, p7zip-full).
set -euo pipefail
packages=("$@"
          cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libpng-dev libfreetype-dev fonts-dejavu-core
          libsdl2-dev libx11-dev mingw-w64 wine64 xvfb xauth xdotool x11-utils x11-apps xfonts-base imagemagick
          desktop-file-utils appstream gettext translate-toolkit python3-polib lintian man-db dpkg-dev fakeroot file
          osslsigncode openssl)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
