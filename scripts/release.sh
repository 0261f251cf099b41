#!/usr/bin/env bash
# Builds a release: the 64-bit and 32-bit Windows installers and the Debian package, each with
# its package appended and sealed, the release's subtitle archive beside them; signs the Windows
# programs (Authenticode, with osslsigncode) when a certificate is given and verifies the
# signatures; writes everything with SHA256SUMS into the output folder.
#
# usage: scripts/release.sh [--out DIR]
#            [--cert CERT.pfx [--pass-file FILE] | --pkcs11-module MODULE.so --pkcs11-cert CERT --key URI]
#            [--timestamp URL] [--ca CA.pem] [--jobs N]
#   --cert        a PKCS#12 file with the certificate and its key (its password in --pass-file)
#   --pkcs11-*    a key on a token: the module, the certificate (file or pkcs11: URI) and the key URI
#   --timestamp   an RFC 3161 time-stamping server, so the signature outlives the certificate
#   --ca          the certificates the signatures are verified against (default: the system's)
# The build trees are build/dev (the host tools), build/windows, build/windows32 and build/deb;
# what is already built there is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
out=dist cert="" pass_file="" module="" p11cert="" key="" timestamp="" ca="" jobs=$(nproc)
while (($#)); do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --cert) cert=$2; shift 2 ;;
    --pass-file) pass_file=$2; shift 2 ;;
    --pkcs11-module) module=$2; shift 2 ;;
    --pkcs11-cert) p11cert=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    --ca) ca=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
fail() { echo "release: $*" >&2; exit 1; }
[ -z "$cert" ] || [ -z "$module" ] || fail "--cert and --pkcs11-module exclude each other"
[ -z "$module" ] || { [ -n "$p11cert" ] && [ -n "$key" ]; } || fail "--pkcs11-module needs --pkcs11-cert and --key"
signing=""
[ -n "$cert$module" ] && signing=yes
if [ -n "$signing" ]; then command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/deps.sh)"; fi

step() { printf '\n== %s\n' "$*"; }
export BREVANTA_WERROR=ON
step "host tools (build/dev)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs" --target brevanta-pack brevanta-mpq
for preset in windows windows32; do
  step "$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done
step "deb"
cmake --preset deb >/dev/null
cmake --build --preset deb -j"$jobs"
(cd build/deb && rm -f brevanta_*.deb && cpack -G DEB >/dev/null)

mkdir -p "$out"
# Only what a release puts there goes: the folder may hold other things.
rm -f "$out"/brevanta.exe "$out"/brevanta-x86.exe "$out"/brevanta_*.deb "$out"/tormelvix.mpq "$out"/SHA256SUMS
version=$(sed -n 's/^project(brevanta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cp build/deb/brevanta_*.deb "$out/"
cp build/windows/subtitles/tormelvix.mpq "$out/tormelvix.mpq"
cmp -s build/windows/subtitles/tormelvix.mpq build/windows32/subtitles/tormelvix.mpq || fail "the two Windows builds made other subtitle archives"

# Signed after the package is appended: the signature then covers the package too (and
# brevanta-pack --append refuses a program that is already signed).
sign() {  # $1: unsigned program, $2: signed program
  local args=(sign -h sha256 -n "Brevanta $version" -i "https://github.com/brevanta" -in "$1" -out "$2")
  if [ -n "$cert" ]; then
    args+=(-pkcs12 "$cert")
    [ -z "$pass_file" ] || args+=(-readpass "$pass_file")
  else
    args+=(-pkcs11module "$module" -pkcs11cert "$p11cert" -key "$key")
    [ -z "$pass_file" ] || args+=(-readpass "$pass_file")
  fi
  [ -z "$timestamp" ] || args+=(-ts "$timestamp")
  osslsigncode "${args[@]}" >/dev/null || fail "signing $1 failed"
  local check=(verify -in "$2")
  [ -z "$ca" ] || check+=(-CAfile "$ca")
  [ -n "$timestamp" ] || check+=(-ignore-timestamp)
  osslsigncode "${check[@]}" > "$2.verify" 2>&1 || { cat "$2.verify" >&2; fail "the signature of $2 does not verify"; }
  rm -f "$2.verify"
}
for entry in windows:brevanta.exe windows32:brevanta-x86.exe; do
  build=build/${entry%%:*} name=${entry#*:}
  if [ -n "$signing" ]; then
    step "signing $name"
    sign "$build/brevanta.exe" "$out/$name"
  else
    cp "$build/brevanta.exe" "$out/$name"
  fi
  # The package is still where the seal says, whole: the start-up check passes.
  build/dev/tools/mpq/brevanta-mpq test "$out/$name" >/dev/null || fail "$out/$name: its package does not test whole"
done
(cd "$out" && sha256sum -- * > SHA256SUMS)
step "release in $out"
cat "$out/SHA256SUMS"
[ -n "$signing" ] || echo "note: no certificate given; the Windows programs are not signed"
