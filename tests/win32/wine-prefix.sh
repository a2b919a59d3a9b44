#!/bin/sh
# The Wine prefix that the Windows tests share, kept in the build tree, and its server.
# Usage: wine-prefix.sh up|down PREFIX WINE WINESERVER
#   up    creates the prefix when it is not there yet (about ten seconds, once per build tree)
#         and starts a Wine server that stays up for a minute after its last program ends, so
#         that each of the tests' many short runs does not pay for Wine's start again
#   down  stops that server and everything it runs, so that no Wine process outlives the tests
# Run by ctest as the setup and cleanup of the tests that need Wine.
set -eu

action=$1
prefix=$2
wine=$3
wineserver=$4

export WINEPREFIX="$prefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installers to offer, no menu entries or file associations to make.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
log="$prefix.log"

case "$action" in
up)
    mkdir -p "$prefix"
    exec 9>"$prefix.lock"
    flock 9
    # Exit status 2: a server for this prefix is running already, which serves as well.
    "$wineserver" -p60 </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
    # Wine stamps a prefix once it has made or updated it (its registry files come later).
    stamp="$prefix/.update-timestamp"
    if [ ! -f "$stamp" ]; then
        echo "Creating the Wine prefix $prefix (once per build tree)"
    fi
    # Creates or updates the prefix and starts Wine's own services, all output to the log.
    if ! "$wine" wineboot --init </dev/null >"$log" 2>&1 || [ ! -f "$stamp" ]; then
        echo "Wine could not set up its prefix $prefix; its output is in $log:" >&2
        cat "$log" >&2
        exit 1
    fi
    ;;
down)
    # Exit status 1: no server was running.
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 up|down PREFIX WINE WINESERVER" >&2
    exit 2
    ;;
esac
