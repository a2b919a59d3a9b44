#!/usr/bin/env bash
# `make demo`: starts the servers of the logon front end (scripts/services.sh), prints where to
# point a browser and the demo user's credentials, and waits; Ctrl-C, or a server that stops,
# stops both. WEBLOGON_PORT and the other settings of scripts/services.sh apply.
#
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
services="$(dirname "${BASH_SOURCE[0]}")/services.sh"
build_dir="$1"
run_dir="$(realpath -m -- "${WEBLOGON_RUN_DIR:-$build_dir/demo}")"

"$services" up "$build_dir" >/dev/null
trap '"$services" stop "$build_dir"' EXIT
trap 'echo; exit 0' INT TERM HUP
# NAME=value lines: WEBLOGON_URL, WEBLOGON_PORT, TXSERVER_PORT, DEMO_USER, DEMO_PASSWORD.
# shellcheck source=/dev/null
. "$run_dir/demo.env"

cat <<WELCOME

The logon front end runs. Open in a browser:

    $WEBLOGON_URL

Demo user ID: $DEMO_USER
Password:     $DEMO_PASSWORD

txserver listens on 127.0.0.1:$TXSERVER_PORT. Everything lives in $run_dir
(logs in logs/, session status files in status/).
Press Ctrl-C to stop (or run: make demo-stop).
WELCOME

while "$services" status "$build_dir" >/dev/null; do sleep 1; done
echo "A server has stopped; stopping the rest."
