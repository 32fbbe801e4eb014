#!/usr/bin/env bash
# Installs what this repository needs on a Debian 12 machine, and only what is
# missing. Quiet when everything is already there; safe to run again.
#
#   bash scripts/setup.sh          what the build and the main job need
#   bash scripts/setup.sh --web    also what the browser-side tests need: Node.js
#                                  and npm, Debian's chromium, and the viewer's
#                                  npm packages exactly as viewer/package-lock.json
#                                  pins them
set -euo pipefail

web=false
for arg in "$@"; do
  case $arg in
    --web) web=true ;;
    *) echo "setup: unknown option $arg (only --web)" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  cmake
  ninja-build
  g++
  googletest          # GoogleTest's sources, cross-built for the Windows tests
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libboost-json1.81-dev  # also brings Boost's headers (Beast, Asio)
  libtinygltf-dev     # the stand-in's glTF export
  nlohmann-json3-dev  # the JSON library tinygltf writes with
  libdragonbox-dev    # shortest number texts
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

if $web; then
  packages+=(chromium)
  # Node.js may come from elsewhere than Debian (with its own npm): take
  # Debian's only where there is none.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

# The viewer's npm packages, from the lockfile only, when they are missing or
# older than it.
npm_packages() {
  $web || return 0
  local dir=$root/viewer
  if [[ -f $dir/node_modules/.package-lock.json && ! $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    return 0
  fi
  echo "setup: installing the viewer's npm packages (npm ci)"
  if ! (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error </dev/null); then
    echo "setup: npm ci failed" >&2
    return 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" != "installed" ]]; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  npm_packages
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
npm_packages
