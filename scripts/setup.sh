#!/usr/bin/env bash
# Installs what this repository needs on a Debian 12 machine, and only what is
# missing. Quiet when everything is already there; safe to run again.
set -euo pipefail

packages=(
  cmake
  ninja-build
  g++
  googletest          # GoogleTest's sources, cross-built for the Windows tests
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libboost-json1.81-dev
  zlib1g-dev
  g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64
  wine
  wine64
  valgrind            # memory figures of the benchmarks
  clang-19            # the clang preset and the fuzz harnesses
  libclang-rt-19-dev  # Clang's sanitizer runtimes
  libfuzzer-19-dev
)

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: this script expects Debian 12 (dpkg and apt-get); install by hand: ${packages[*]}" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" != "installed" ]]; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: missing ${missing[*]}, and neither root nor sudo is available to install them" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
log=$(mktemp "${TMPDIR:-/tmp}/vandrels-setup.XXXXXX")
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { "${as_root[@]}" apt-get update -q &&
       "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; } </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: apt-get failed" >&2
  exit 1
fi
echo "setup: done"
