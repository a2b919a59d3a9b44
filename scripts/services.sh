#!/usr/bin/env bash
# The servers of the logon front end, on this machine only: the stand-in transaction server
# (txserver) with a demo user, and lighttpd on 127.0.0.1 running weblogon as a CGI program. The
# demo (scripts/demo.sh) and the web tests (web/CMakeLists.txt) start and stop them through this.
# Everything a run needs or leaves behind lives in one run folder.
#
# Usage: scripts/services.sh COMMAND BUILD_DIR
#   up       set up the run folder afresh, start both servers, return once both answer
#   restart  stop whatever runs in the run folder, then "up"
#   stop     stop what "up" started in the run folder
#   status   tell whether the servers run, and where; exits 0 only when both run
#   txserver-stop   stop only txserver (lighttpd goes on, its logons fail as with no server)
#   txserver-start  start txserver again on the port it had, once "txserver-stop" stopped it
#
# Environment:
#   WEBLOGON_RUN_DIR    the run folder (default BUILD_DIR/demo); set up afresh by each "up"
#   WEBLOGON_PORT       the web server's port (default 8080; "auto" picks a free one)
#   WEBLOGON_DEMO_USER  the demo user's ID (default DEMO); its password is made up at each start
#   WEBLOGON_LOCK_AFTER refused passwords in a row that lock a user ID in txserver (its
#                       --lock-after; default txserver's 5; 0 never locks)
#   WEBLOGON_MODE       cgi (default): lighttpd runs weblogon as a CGI program; fastcgi:
#                       lighttpd's mod_fastcgi runs it as persistent FastCGI responders
#   WEBLOGON_LIGHTTPD_CONF  lighttpd's configuration template (default: the one of the mode,
#                       web/lighttpd.conf.in or web/lighttpd-fastcgi.conf.in)
#
# The run folder holds: lighttpd.conf; htdocs/ (the entry page); cgi-bin/ (weblogon, the client
# library and the two templates: lighttpd runs the program in that folder); status/ (session
# status files, CICSTEMP); txserver.users (the user registry); cclapi.systems (the client
# library's systems file); logs/ (lighttpd's, txserver's and the client library's); the pid
# files; and demo.env, the address, ports, status folder and demo credentials as NAME=value lines.
set -euo pipefail

SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly SOURCE_DIR

usage() {
    sed -n '7,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

[ $# -eq 2 ] || usage
readonly COMMAND="$1"
BUILD_DIR="$2"
[ -d "$BUILD_DIR" ] || { echo "services: no build folder $BUILD_DIR (run make first)" >&2; exit 1; }
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"
readonly BUILD_DIR
RUN_DIR="$(realpath -m -- "${WEBLOGON_RUN_DIR:-$BUILD_DIR/demo}")"
readonly RUN_DIR
readonly PORT_WANTED="${WEBLOGON_PORT:-8080}"
if [ "$PORT_WANTED" != auto ] &&
    { ! [[ "$PORT_WANTED" =~ ^[1-9][0-9]{0,4}$ ]] || ((PORT_WANTED > 65535)); }; then
    echo "services: WEBLOGON_PORT must be a port number or \"auto\", not \"$PORT_WANTED\"" >&2
    exit 2
fi
# The path goes into lighttpd.conf between double quotes.
case "$RUN_DIR" in *'"'* | *\\*)
    echo "services: the run folder's path may not hold \" or \\" >&2
    exit 2
    ;;
esac
readonly DEMO_USER="${WEBLOGON_DEMO_USER:-DEMO}"
readonly LOCK_AFTER="${WEBLOGON_LOCK_AFTER:-5}"
[[ "$LOCK_AFTER" =~ ^[0-9]{1,4}$ ]] || {
    echo "services: WEBLOGON_LOCK_AFTER must be a whole number, not \"$LOCK_AFTER\"" >&2
    exit 2
}
case "${WEBLOGON_MODE:-cgi}" in
    cgi) LIGHTTPD_TEMPLATE="$SOURCE_DIR/web/lighttpd.conf.in" ;;
    fastcgi) LIGHTTPD_TEMPLATE="$SOURCE_DIR/web/lighttpd-fastcgi.conf.in" ;;
    *)
        echo "services: WEBLOGON_MODE must be cgi or fastcgi, not \"$WEBLOGON_MODE\"" >&2
        exit 2
        ;;
esac
readonly LIGHTTPD_TEMPLATE="${WEBLOGON_LIGHTTPD_CONF:-$LIGHTTPD_TEMPLATE}"

readonly MARKER="$RUN_DIR/.weblogon-run"
readonly LIGHTTPD_PID="$RUN_DIR/lighttpd.pid"
readonly TXSERVER_PID="$RUN_DIR/txserver.pid"
readonly TXSERVER_PORT_FILE="$RUN_DIR/txserver.port"
readonly REGISTRY="$RUN_DIR/txserver.users"
readonly ENV_FILE="$RUN_DIR/demo.env"
readonly SYSTEMS_FILE="$RUN_DIR/cclapi.systems"
readonly STATUS_LINK_FILE="$RUN_DIR/status.link"
readonly LOG_DIR="$RUN_DIR/logs"

# Bounded waits: tries of 0.1 s each.
readonly START_TRIES=100
readonly STOP_TRIES=50
# Tries, 0.2 s apart, to listen on txserver's old port again.
readonly PORT_TRIES=25

die() {
    echo "services: $*" >&2
    exit 1
}

# Prints the last lines of a log, indented, to standard error.
show_log() {
    [ -s "$1" ] && { echo "--- $1:" >&2; tail -n 15 "$1" | sed 's/^/    /' >&2; }
    return 0
}

# The pid files' processes: running, live_pid, stop_pidfile.
# shellcheck source=scripts/pidfiles.sh
. "$SOURCE_DIR/scripts/pidfiles.sh"

# Stops the process of pid file $1 (named $2 in messages), counting it in STOPPED.
stop_one() {
    if stop_pidfile "$1" "$RUN_DIR" "$2"; then STOPPED=$((STOPPED + 1)); fi
}

STOPPED=0
stop_all() {
    stop_one "$LIGHTTPD_PID" lighttpd
    stop_one "$TXSERVER_PID" txserver
    remove_status_link
}

# The program ignores a CICSTEMP longer than 64 characters, so a run folder deep in the file
# system gives lighttpd a short link in /tmp to its status/ instead; stop removes it.
choose_status_dir() {
    STATUS_DIR="$RUN_DIR/status"
    if [ ${#STATUS_DIR} -gt 64 ]; then
        STATUS_DIR="$(mktemp -u /tmp/weblogon-status-XXXXXX)"
        ln -s "$RUN_DIR/status" "$STATUS_DIR"
        echo "$STATUS_DIR" >"$STATUS_LINK_FILE"
    fi
}

remove_status_link() {
    local link
    [ -f "$STATUS_LINK_FILE" ] || return 0
    link="$(head -n 1 "$STATUS_LINK_FILE")"
    if [ -L "$link" ] && [ "$(readlink "$link")" = "$RUN_DIR/status" ]; then rm -f "$link"; fi
    rm -f "$STATUS_LINK_FILE"
}

require_program() {
    command -v "$1" >/dev/null 2>&1 ||
        die "$1 is not installed (scripts/install-deps.sh web installs it)"
}

# Empties the run folder, which must be one this script made (or a new, empty folder).
fresh_run_dir() {
    if [ ! -f "$MARKER" ] && [ -n "$(ls -A "$RUN_DIR")" ]; then
        die "$RUN_DIR is not empty and was not made by this script; choose another WEBLOGON_RUN_DIR"
    fi
    find "$RUN_DIR" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
    touch "$MARKER"
    mkdir -p "$RUN_DIR/htdocs" "$RUN_DIR/cgi-bin" "$RUN_DIR/status" "$RUN_DIR/tmp" "$LOG_DIR"
}

# Eight characters that are easy to read and type.
make_password() {
    local alphabet=ABCDEFGHJKLMNPQRSTUVWXYZ23456789 password="" byte
    for byte in $(od -An -N8 -tu1 /dev/urandom); do
        password+="${alphabet:byte % ${#alphabet}:1}"
    done
    echo "$password"
}

# Copies the program, the client library and the templates into cgi-bin/ and the entry page
# into htdocs/, as they would be deployed.
install_site() {
    local bin="$BUILD_DIR/bin"
    [ -x "$bin/weblogon" ] || die "$bin/weblogon is missing (run make first)"
    [ -f "$bin/libcclapi32.so" ] || die "$bin/libcclapi32.so is missing (run make first)"
    install -m 755 "$bin/weblogon" "$RUN_DIR/cgi-bin/weblogon"
    install -m 644 "$bin/libcclapi32.so" "$RUN_DIR/cgi-bin/libcclapi32.so"
    install -m 644 "$SOURCE_DIR/templates/logon.htm" "$SOURCE_DIR/templates/credinqy.htm" \
        "$RUN_DIR/cgi-bin/"
    install -m 644 "$SOURCE_DIR/web/index.html" "$RUN_DIR/htdocs/index.html"
}

# Starts txserver on port $1 (0: a free one) and sets TXSERVER_PORT once it listens. Returns 3
# when it stopped at once (the port taken, say), dies when it does not listen in time.
launch_txserver() {
    local bin="$BUILD_DIR/bin/txserver" i
    [ -x "$bin" ] || die "$bin is missing (run make first)"
    rm -f "$TXSERVER_PORT_FILE"
    setsid "$bin" --listen 127.0.0.1 --port "$1" --port-file "$TXSERVER_PORT_FILE" \
        --registry "$REGISTRY" --lock-after "$LOCK_AFTER" </dev/null >>"$LOG_DIR/txserver.log" 2>&1 &
    echo $! >"$TXSERVER_PID"
    for ((i = 0; i < START_TRIES; i++)); do
        [ -s "$TXSERVER_PORT_FILE" ] && break
        live_pid "$TXSERVER_PID" "$RUN_DIR" >/dev/null || return 3
        sleep 0.1
    done
    [ -s "$TXSERVER_PORT_FILE" ] ||
        { show_log "$LOG_DIR/txserver.log"; die "txserver did not start listening in time"; }
    TXSERVER_PORT="$(head -n 1 "$TXSERVER_PORT_FILE")"
}

# Makes the registry with the demo user, then starts txserver on a free port.
start_txserver() {
    printf '%s\n' "$DEMO_PASSWORD" |
        "$BUILD_DIR/bin/txserver" user add "$DEMO_USER" --registry "$REGISTRY" \
            >>"$LOG_DIR/txserver.log" 2>&1 ||
        { show_log "$LOG_DIR/txserver.log"; die "could not add the demo user to $REGISTRY"; }
    launch_txserver 0 || { show_log "$LOG_DIR/txserver.log"; die "txserver stopped at once"; }
    printf '# The systems the client library knows by name.\nDEMO 127.0.0.1:%s\n' "$TXSERVER_PORT" \
        >"$SYSTEMS_FILE"
}

# Starts txserver again on the port recorded in demo.env, where lighttpd's CGI programs look
# for it. A client's connection may hold that port for a moment, so a few tries are made.
restart_txserver() {
    local port i
    [ -f "$ENV_FILE" ] || die "nothing was started in $RUN_DIR (run $0 up $BUILD_DIR first)"
    live_pid "$TXSERVER_PID" "$RUN_DIR" >/dev/null && die "txserver already runs in $RUN_DIR"
    port="$(sed -n 's/^TXSERVER_PORT=//p' "$ENV_FILE")"
    [[ "$port" =~ ^[1-9][0-9]*$ ]] || die "$ENV_FILE records no txserver port"
    for ((i = 0; i < PORT_TRIES; i++)); do
        launch_txserver "$port" && return 0
        sleep 0.2
    done
    show_log "$LOG_DIR/txserver.log"
    die "txserver could not listen on port $port again"
}

# The lines of lighttpd.conf that tell the client library where the demo's txserver listens
# (the default server, for an empty System field, and a systems file naming it DEMO) and where
# to log each call.
client_environment() {
    printf '    "CCLAPI_SERVER" => "127.0.0.1:%s",\n' "$TXSERVER_PORT"
    printf '    "CCLAPI_CONFIG" => "%s",\n' "$SYSTEMS_FILE"
    printf '    "CCLAPI_LOG" => "%s",\n' "$LOG_DIR/cclapi.log"
}

# Writes lighttpd.conf for port $1 from the template, replacing @NAME@ placeholders.
write_lighttpd_conf() {
    local line
    while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in
            @CLIENT_ENV@) client_environment ;;
            *)
                line="${line//@RUN_DIR@/$RUN_DIR}"
                line="${line//@STATUS_DIR@/$STATUS_DIR}"
                printf '%s\n' "${line//@PORT@/$1}"
                ;;
        esac
    done <"$LIGHTTPD_TEMPLATE" >"$RUN_DIR/lighttpd.conf"
}

# Starts lighttpd on port $1 (which daemonizes once its socket is bound). Returns 3 when the
# port is taken, dies on any other failure.
try_lighttpd() {
    local out
    write_lighttpd_conf "$1"
    if ! out="$(lighttpd -f "$RUN_DIR/lighttpd.conf" </dev/null 2>&1)"; then
        case "$out" in *"Address already in use"*) return 3 ;; esac
        echo "$out" >&2
        show_log "$LOG_DIR/lighttpd-error.log"
        die "lighttpd did not start"
    fi
}

start_lighttpd() {
    local i rc
    if [ "$PORT_WANTED" = auto ]; then
        for ((i = 0; i < 20; i++)); do
            WEB_PORT=$((20000 + RANDOM % 40000))
            rc=0
            try_lighttpd "$WEB_PORT" || rc=$?
            [ $rc -eq 0 ] && break
        done
        [ $rc -eq 0 ] || die "found no free port for lighttpd"
    else
        WEB_PORT="$PORT_WANTED"
        try_lighttpd "$WEB_PORT" ||
            die "port $WEB_PORT on 127.0.0.1 is taken (another demo? make demo-stop); or set WEBLOGON_PORT"
    fi
    URL="http://127.0.0.1:$WEB_PORT/"
    for ((i = 0; i < START_TRIES; i++)); do
        live_pid "$LIGHTTPD_PID" "$RUN_DIR" >/dev/null && curl -sf -o /dev/null --max-time 2 "$URL" && return 0
        sleep 0.1
    done
    show_log "$LOG_DIR/lighttpd-error.log"
    die "lighttpd does not answer on $URL"
}

up() {
    require_program lighttpd
    require_program curl
    if live_pid "$LIGHTTPD_PID" "$RUN_DIR" >/dev/null || live_pid "$TXSERVER_PID" "$RUN_DIR" >/dev/null; then
        die "already running in $RUN_DIR (stop it with: $0 stop $BUILD_DIR, or make demo-stop)"
    fi
    mkdir -p "$RUN_DIR"
    fresh_run_dir
    # Whatever fails from here on leaves nothing running.
    trap 'stop_all >/dev/null' EXIT
    DEMO_PASSWORD="$(make_password)"
    install_site
    choose_status_dir
    start_txserver
    start_lighttpd
    (
        umask 077
        cat >"$ENV_FILE" <<EOF
WEBLOGON_URL=$URL
WEBLOGON_PORT=$WEB_PORT
TXSERVER_PORT=$TXSERVER_PORT
STATUS_DIR=$STATUS_DIR
DEMO_USER=$DEMO_USER
DEMO_PASSWORD=$DEMO_PASSWORD
EOF
    )
    trap - EXIT
}

status() {
    local pid rc=0
    if pid="$(live_pid "$LIGHTTPD_PID" "$RUN_DIR")"; then
        echo "lighttpd: running (pid $pid), $(grep '^WEBLOGON_URL=' "$ENV_FILE" | cut -d= -f2-)"
    else
        echo "lighttpd: not running"
        rc=1
    fi
    if pid="$(live_pid "$TXSERVER_PID" "$RUN_DIR")"; then
        echo "txserver: running (pid $pid), port $(cat "$TXSERVER_PORT_FILE")"
    else
        echo "txserver: not running"
        rc=1
    fi
    return $rc
}

case "$COMMAND" in
    up | restart)
        [ "$COMMAND" = up ] || stop_all
        up
        echo "Running on $URL (demo user $DEMO_USER, details in $ENV_FILE)."
        ;;
    stop)
        stop_all
        [ "$STOPPED" -gt 0 ] || echo "Nothing was running in $RUN_DIR."
        ;;
    status) status ;;
    txserver-stop)
        stop_one "$TXSERVER_PID" txserver
        [ "$STOPPED" -gt 0 ] || echo "txserver was not running in $RUN_DIR."
        ;;
    txserver-start)
        restart_txserver
        echo "Started txserver again on 127.0.0.1:$TXSERVER_PORT."
        ;;
    *) usage ;;
esac
