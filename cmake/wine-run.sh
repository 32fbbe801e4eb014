#!/bin/sh
# Runs a Windows program of the build under Wine: headless, quiet, and in a
# prefix of the build tree's own, so that nothing depends on the user's
# ~/.wine and a fresh clone needs no set-up by hand.
#
#   wine-run.sh WINE WINESERVER PREFIX PROGRAM [ARGS...]
#   wine-run.sh WINE WINESERVER PREFIX --init
#
# The prefix is created on first use, under a lock, because the build's
# content generator and several parallel tests may all be the first.
set -eu

if [ $# -lt 4 ]; then
    echo "usage: wine-run.sh WINE WINESERVER PREFIX PROGRAM [ARGS...]" >&2
    exit 2
fi
wine=$1 wineserver=$2 prefix=$3
shift 3

export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: their installers would ask for a display and a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's launcher picks the loader from this when only wine64 is present.
export WINELOADER="$wine"
export WINESERVER="$wineserver"
unset DISPLAY WAYLAND_DISPLAY

ready="$prefix/.vandrels-ready"
if [ ! -f "$ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    if [ ! -f "$ready" ]; then
        log="$prefix.init.log"
        if ! "$wine" wineboot -i </dev/null >"$log" 2>&1; then
            echo "wine-run.sh: could not initialise the Wine prefix $prefix:" >&2
            cat "$log" >&2
            exit 1
        fi
        # wineboot returns before the prefix is fully written.
        "$wineserver" -w
        touch "$ready"
    fi
    exec 9>&-
fi

if [ "$1" = "--init" ]; then
    exit 0
fi
exec "$wine" "$@"
