#!/usr/bin/env bash
# Builds and runs every test: the debug build, the sanitizer build, the fuzz targets for a short
# while, and the Windows cross build of the core.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "format: the sources as .clang-format lays them out (scripts/format.sh --fix mends them)"
bash scripts/format.sh

step "dev: build and test"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
ctest --preset dev -j"$jobs" -LE "wine|windows"

# ctest gives each test a process of its own; a test that leans on what another left behind in
# the process shows only when a program runs whole. SHUFFLE_SEEDS="1 2 3" repeats an order.
step "dev: every test program run whole, in shuffled order"
# shellcheck disable=SC2086
bash scripts/shuffle.sh build/dev ${SHUFFLE_SEEDS:-} -- -LE "wine|windows"

step "asan: build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j"$jobs" -LE "wine|windows"

if command -v clang++ >/dev/null; then
  step "fuzz: every target over its seed corpus, briefly"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"$jobs"
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
fi

step "deb: the Debian package, built as a player gets it and checked by lintian"
cmake --preset deb >/dev/null
cmake --build --preset deb -j"$jobs"
(cd build/deb && rm -f brevanta_*.deb && cpack -G DEB >/dev/null && lintian --fail-on error brevanta_*.deb)

if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  step "windows: cross builds (64-bit and 32-bit), the programs as files, the 64-bit one under Wine"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$jobs"
  cmake --preset windows32 >/dev/null
  cmake --build --preset windows32 -j"$jobs"
  ctest --preset dev -L "wine|windows"

  step "release: both Windows programs and the .deb, signed with a throwaway certificate, run under Wine"
  certs=$(mktemp -d)
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/key.pem" -out "$certs/cert.pem" -days 2 \
    -subj "/CN=Brevanta throwaway test certificate" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  printf 'throwaway' > "$certs/pass"
  openssl pkcs12 -export -inkey "$certs/key.pem" -in "$certs/cert.pem" -out "$certs/cert.pfx" -passout file:"$certs/pass"
  bash scripts/release.sh --out build/dist --cert "$certs/cert.pfx" --pass-file "$certs/pass" --ca "$certs/cert.pem" --jobs "$jobs"
  bash tests/wine/signed_program_test.sh build/dist/brevanta.exe build/dev "$certs/cert.pem"
  rm -rf "$certs"
fi
echo
echo "all tests passed"
