#!/usr/bin/env bash
# Runs the logon front end behind one of the shipped web server configurations (web/servers/),
# for the tests: the stand-in txserver with a test user, and the web server on a free loopback
# port over HTTPS with a throwaway certificate, dropping to the web server's user (www-data) as a
# real site does. The shipped file is included as it is; the harness's main configuration
# (web/tests/servers/) supplies the paths through variables (lighttpd: environment; Apache:
# Define; nginx: set, in an included file). Must run as root, since the servers drop privileges.
#
# Usage: web/servers/run-server.sh start|stop|txserver-stop SERVER BUILD_DIR
#   SERVER: lighttpd, apache-cgid, apache-cgi (prefork MPM), nginx (with fcgiwrap) or
#   nginx-fastcgi (fastcgi_pass straight to weblogon, started as "weblogon --fastcgi unix:PATH"); or
#   apache-installed: Apache (mod_cgid) with what the weblogon and weblogon-standin packages
#   installed (the program in /usr/lib/weblogon, the status folder the package made,
#   /usr/sbin/txserver, /etc/apache2/conf-available/weblogon.conf with its own default paths)
#   txserver-stop stops only txserver: the web server goes on, its logons fail the call
# Environment: WEBLOGON_RUN_DIR, the run folder (set up afresh by start; a link to a folder in
# /tmp when the web server's user cannot reach it where it is named).
#
# The run folder holds: site/ (cgi-bin/ with the program, client library and templates;
# htdocs/ with the entry page; for apache-installed, the installed site is used instead), status/ (the web server user's, mode 0700; or a link to a short
# folder in /tmp when the path is too long for CICSTEMP), tls/, logs/, the pid files, the user
# registry, and server.env: SERVER, URL, PORT, CERT, USER, PASSWORD, STATUS_DIR, WEB_USER, SITE.
set -euo pipefail

SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly SOURCE_DIR
readonly WEB_USER=www-data
readonly TEST_USER=TESTER
# Bounded waits: tries of 0.1 s each.
readonly START_TRIES=100
readonly STOP_TRIES=50
readonly PORT_TRIES=20
# The program ignores a CICSTEMP longer than this.
readonly CICSTEMP_MAX=64
# fcgiwrap's workers: more than one, so that logons do not wait for each other.
readonly FCGIWRAP_WORKERS=4
# The longest path a unix socket may have (sun_path, less its NUL).
readonly SOCKET_PATH_MAX=107
# Where the packages install the site, the status folder, txserver and the Apache configuration.
readonly INSTALLED_SITE=/usr/lib/weblogon
readonly INSTALLED_STATUS=/var/lib/weblogon/status
readonly INSTALLED_TXSERVER=/usr/sbin/txserver
readonly INSTALLED_APACHE_CONF=/etc/apache2/conf-available/weblogon.conf

die() {
    echo "run-server: $*" >&2
    exit 1
}

[ $# -eq 3 ] || die "usage: $0 start|stop|txserver-stop SERVER BUILD_DIR"
readonly COMMAND="$1" SERVER="$2"
BUILD_DIR="$(cd "$3" && pwd)"
readonly BUILD_DIR
# The run folder as the caller names it, and where it really is: the same folder, or, when the web
# server's user cannot reach the named place (a build tree inside a private folder, such as a
# clone in a mktemp folder or under /root), a folder in /tmp that a link of that name points to.
NAMED_RUN="$(realpath -ms -- "${WEBLOGON_RUN_DIR:?WEBLOGON_RUN_DIR is not set}")"
readonly NAMED_RUN
RUN="$(realpath -m -- "$NAMED_RUN")"
readonly RELOCATED_RUN_PREFIX=/tmp/weblogon-run-
case "$NAMED_RUN$RUN" in *[[:space:]\"\\]*) die "the run folder's path may not hold blanks, quotes or \\" ;; esac

# The pid files' processes: running, live_pid, stop_pidfile.
# shellcheck source=scripts/pidfiles.sh
. "$SOURCE_DIR/scripts/pidfiles.sh"

stop_all() {
    stop_pidfile "$RUN/server.pid" "$RUN" server || true
    stop_pidfile "$RUN/fcgiwrap.pid" "$RUN" fcgiwrap group || true
    stop_pidfile "$RUN/responder.pid" "$RUN" "weblogon responder" || true
    stop_pidfile "$RUN/txserver.pid" "$RUN" txserver || true
    if [ -f "$RUN/status.link" ]; then
        local dir
        dir="$(head -n 1 "$RUN/status.link")"
        case "$dir" in /tmp/weblogon-status-*) rm -rf -- "$dir" ;; esac
        rm -f "$RUN/status.link"
    fi
}

show_logs() {
    local f
    for f in "$RUN"/logs/*; do
        [ -s "$f" ] && { echo "--- $f:" >&2; tail -n 15 "$f" | sed 's/^/    /' >&2; }
    done
    return 0
}

# The run folder afresh: only one this script made is ever removed.
# Tells whether the web server's user may pass through folder $1 (search permission on it and
# on every folder above it).
reachable_by_web_user() {
    setpriv --reuid="$WEB_USER" --regid="$WEB_USER" --clear-groups -- test -x "$1"
}

# Removes a run folder that a link of the run folder's name points to in /tmp, and the link.
remove_relocated_run() {
    [ -L "$NAMED_RUN" ] || return 0
    case "$RUN" in "$RELOCATED_RUN_PREFIX"*) rm -rf -- "$RUN" ;; esac
    rm -f -- "$NAMED_RUN"
}

make_run_folder() {
    if [ -e "$RUN" ] && [ ! -f "$RUN/.weblogon-server-run" ] && [ -n "$(ls -A "$RUN")" ]; then
        die "$RUN is not empty and was not made by this script"
    fi
    remove_relocated_run
    rm -rf -- "$NAMED_RUN"
    mkdir -p "$(dirname "$NAMED_RUN")"
    if reachable_by_web_user "$(dirname "$NAMED_RUN")"; then
        RUN="$NAMED_RUN"
        mkdir "$RUN"
    else
        RUN="$(mktemp -d "${RELOCATED_RUN_PREFIX}XXXXXX")"
        chmod 755 "$RUN"
        ln -s "$RUN" "$NAMED_RUN"
    fi
    mkdir -p "$RUN"/{site/cgi-bin,site/htdocs,docroot,tls,logs,runtime,tmp}
    touch "$RUN/.weblogon-server-run"
}

# A throwaway certificate for 127.0.0.1.
make_certificate() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
        -keyout "$RUN/tls/key.pem" -out "$RUN/tls/cert.pem" 2>"$RUN/logs/openssl.log" ||
        die "openssl could not make a certificate"
    chmod 600 "$RUN/tls/key.pem"
}

# The packages' site as they installed it: nothing is copied, the status folder must be the web
# server user's alone as the package's postinst made it.
use_installed_site() {
    local owner
    [ -x "$INSTALLED_SITE/cgi-bin/weblogon" ] && [ -x "$INSTALLED_TXSERVER" ] &&
        [ -f "$INSTALLED_APACHE_CONF" ] || die "the weblogon packages are not installed"
    [ -d "$INSTALLED_STATUS" ] || die "$INSTALLED_STATUS is missing"
    owner="$(stat -c '%U %a' "$INSTALLED_STATUS")"
    [ "$owner" = "$WEB_USER 700" ] ||
        die "$INSTALLED_STATUS is '$owner' (owner, mode), not '$WEB_USER 700'"
    make_run_folder
    SITE="$INSTALLED_SITE"
    STATUS_DIR="$INSTALLED_STATUS"
    TXSERVER_BIN="$INSTALLED_TXSERVER"
    make_certificate
}

# The site as README's deploying section lays it out, the status folder the web server user's.
lay_out_site() {
    local bin="$BUILD_DIR/bin"
    [ -x "$bin/weblogon" ] && [ -f "$bin/libcclapi32.so" ] || die "build $BUILD_DIR first"
    make_run_folder
    SITE="$RUN/site"
    TXSERVER_BIN="$bin/txserver"
    install -m 755 "$bin/weblogon" "$RUN/site/cgi-bin/"
    install -m 644 "$bin/libcclapi32.so" "$SOURCE_DIR/templates/logon.htm" \
        "$SOURCE_DIR/templates/credinqy.htm" "$RUN/site/cgi-bin/"
    install -m 644 "$SOURCE_DIR/web/index.html" "$RUN/site/htdocs/"
    chown "$WEB_USER:" "$RUN/tmp"
    install -d -m 700 -o "$WEB_USER" -g "$WEB_USER" "$RUN/status"
    STATUS_DIR="$RUN/status"
    if [ ${#STATUS_DIR} -gt $CICSTEMP_MAX ]; then
        STATUS_DIR="$(mktemp -d /tmp/weblogon-status-XXXXXX)"
        echo "$STATUS_DIR" >"$RUN/status.link"
        chown "$WEB_USER:" "$STATUS_DIR"
        chmod 700 "$STATUS_DIR"
        rmdir "$RUN/status"
        ln -s "$STATUS_DIR" "$RUN/status"
    fi
    make_certificate
}

start_txserver() {
    local i
    PASSWORD="$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n' | cut -c1-8)"
    printf '%s\n' "$PASSWORD" |
        "$TXSERVER_BIN" user add "$TEST_USER" --registry "$RUN/txserver.users" \
            >>"$RUN/logs/txserver.log" 2>&1 || die "could not add the test user"
    setsid "$TXSERVER_BIN" --listen 127.0.0.1 --port 0 --port-file "$RUN/txserver.port" \
        --registry "$RUN/txserver.users" </dev/null >>"$RUN/logs/txserver.log" 2>&1 &
    echo $! >"$RUN/txserver.pid"
    for ((i = 0; i < START_TRIES; i++)); do
        [ -s "$RUN/txserver.port" ] && break
        sleep 0.1
    done
    [ -s "$RUN/txserver.port" ] || { show_logs; die "txserver did not start"; }
    TXSERVER="127.0.0.1:$(head -n 1 "$RUN/txserver.port")"
}

start_fcgiwrap() {
    local i
    install -d -m 750 -o "$WEB_USER" -g "$WEB_USER" "$RUN/fcgiwrap"
    setsid setpriv --reuid="$WEB_USER" --regid="$WEB_USER" --init-groups -- \
        fcgiwrap -c "$FCGIWRAP_WORKERS" -s "unix:$RUN/fcgiwrap/fcgiwrap.socket" \
        </dev/null >>"$RUN/logs/fcgiwrap.log" 2>&1 &
    echo $! >"$RUN/fcgiwrap.pid"
    for ((i = 0; i < START_TRIES; i++)); do
        [ -S "$RUN/fcgiwrap/fcgiwrap.socket" ] && return 0
        sleep 0.1
    done
    show_logs
    die "fcgiwrap did not make its socket"
}

# weblogon as the FastCGI responder that nginx passes requests to, as a site runs it: the web
# server's user, the program's folder as working directory (the templates are read from there),
# the client library's setting in its own environment, listening by itself on a socket in a
# folder of that user's. One process: with --fastcgi each process makes its own socket (a second
# one on the same path would take the first one's place), and several responders on one socket
# need a process manager to hand it over (spawn-fcgi, systemd). Its own lines (a failed start)
# go to logs/responder.log; a request's lines go to nginx's error log.
start_responder() {
    local i socket="$RUN/responder/weblogon.sock"
    [ ${#socket} -le $SOCKET_PATH_MAX ] || die "the socket path $socket is too long"
    install -d -m 750 -o "$WEB_USER" -g "$WEB_USER" "$RUN/responder"
    (cd "$SITE/cgi-bin" &&
        exec setsid setpriv --reuid="$WEB_USER" --regid="$WEB_USER" --init-groups -- \
            env -i PATH=/usr/bin:/bin CCLAPI_SERVER="$TXSERVER" \
            ./weblogon --fastcgi "unix:$socket" </dev/null >>"$RUN/logs/responder.log" 2>&1) &
    echo $! >"$RUN/responder.pid"
    for ((i = 0; i < START_TRIES; i++)); do
        [ -S "$socket" ] && return 0
        running "$(cat "$RUN/responder.pid")" || break
        sleep 0.1
    done
    show_logs
    die "the weblogon responder did not make its socket"
}

# Starts the web server on port $1; returns 3 when the port is taken.
try_server() {
    local out rc=0 shipped="$SOURCE_DIR/web/servers"
    case "$SERVER" in
        lighttpd)
            out="$(WEBLOGON_RUN="$RUN" WEBLOGON_PORT="$1" WEBLOGON_STATUS="$STATUS_DIR" \
                WEBLOGON_SERVER="$TXSERVER" WEBLOGON_SHIPPED="$shipped/lighttpd/weblogon.conf" \
                lighttpd -f "$RUN/lighttpd.conf" </dev/null 2>&1)" || rc=$?
            ;;
        apache-cgid | apache-cgi)
            local mpm=event cgi=cgid
            [ "$SERVER" = apache-cgi ] && mpm=prefork cgi=cgi
            out="$(apache2 -f "$SOURCE_DIR/web/tests/servers/apache.conf" \
                -C "Define WEBLOGON_RUN $RUN" -C "Define WEBLOGON_PORT $1" \
                -C "Define WEBLOGON_MPM $mpm" -C "Define WEBLOGON_CGI $cgi" \
                -C "Define WEBLOGON_ROOT $RUN/site" -C "Define WEBLOGON_STATUS $STATUS_DIR" \
                -C "Define WEBLOGON_SERVER $TXSERVER" \
                -C "Define WEBLOGON_SHIPPED $shipped/apache/weblogon.conf" \
                -k start </dev/null 2>&1)" || rc=$?
            ;;
        # The installed configuration with its own defaults for the site and status folder;
        # only the transaction server's address is this run's.
        apache-installed)
            out="$(apache2 -f "$SOURCE_DIR/web/tests/servers/apache.conf" \
                -C "Define WEBLOGON_RUN $RUN" -C "Define WEBLOGON_PORT $1" \
                -C "Define WEBLOGON_MPM event" -C "Define WEBLOGON_CGI cgid" \
                -C "Define WEBLOGON_SERVER $TXSERVER" \
                -C "Define WEBLOGON_SHIPPED $INSTALLED_APACHE_CONF" \
                -k start </dev/null 2>&1)" || rc=$?
            ;;
        nginx | nginx-fastcgi)
            printf 'listen 127.0.0.1:%s ssl;\n' "$1" >"$RUN/listen.conf"
            out="$(nginx -p "$RUN/" -c "$RUN/nginx.conf" </dev/null 2>&1)" || rc=$?
            ;;
    esac
    if [ $rc -ne 0 ]; then
        case "$out" in *"in use"*) return 3 ;; esac
        echo "$out" >&2
        show_logs
        die "$SERVER did not start"
    fi
}

start_server() {
    local i rc port
    case "$SERVER" in
        nginx | nginx-fastcgi)
            # The shipped snippet: through fcgiwrap, or straight to the FastCGI responder.
            local snippet=weblogon.conf
            [ "$SERVER" = nginx-fastcgi ] && snippet=weblogon-fastcgi.conf
            ln -s "$SOURCE_DIR/web/tests/servers/nginx.conf" "$RUN/nginx.conf"
            ln -s "$SOURCE_DIR/web/servers/nginx/$snippet" "$RUN/weblogon.conf"
            ln -s /etc/nginx/fastcgi_params "$RUN/fastcgi_params"
            mkdir -p "$RUN/tmp/body"
            chown "$WEB_USER:" "$RUN/tmp/body"
            {
                echo "set \$weblogon_root $RUN/site;"
                echo "set \$weblogon_status $STATUS_DIR;"
                if [ "$SERVER" = nginx ]; then
                    echo "set \$weblogon_server $TXSERVER;"
                    echo "set \$weblogon_fcgiwrap unix:$RUN/fcgiwrap/fcgiwrap.socket;"
                else
                    echo "set \$weblogon_responder unix:$RUN/responder/weblogon.sock;"
                fi
            } >"$RUN/settings.conf"
            if [ "$SERVER" = nginx ]; then start_fcgiwrap; else start_responder; fi
            ;;
        # A link, so that the server's command line names the run folder (see stop_pidfile).
        # lighttpd opens its logs once it runs as the web server's user.
        lighttpd)
            ln -s "$SOURCE_DIR/web/tests/servers/lighttpd.conf" "$RUN/lighttpd.conf"
            chown "$WEB_USER:" "$RUN/logs"
            ;;
        apache-cgid | apache-cgi | apache-installed) ;;
        *) die "unknown server $SERVER (lighttpd, apache-cgid, apache-cgi, nginx or nginx-fastcgi)" ;;
    esac
    for ((i = 0; i < PORT_TRIES; i++)); do
        port=$((20000 + RANDOM % 40000))
        rc=0
        try_server "$port" || rc=$?
        [ $rc -eq 0 ] && break
    done
    [ $rc -eq 0 ] || die "found no free port for $SERVER"
    PORT="$port"
    URL="https://127.0.0.1:$PORT/weblogon/"
    for ((i = 0; i < START_TRIES; i++)); do
        curl -sf -o /dev/null --max-time 2 --cacert "$RUN/tls/cert.pem" "$URL" && return 0
        sleep 0.1
    done
    show_logs
    die "$SERVER does not answer on $URL"
}

case "$COMMAND" in
    start)
        [ "$(id -u)" -eq 0 ] || die "run as root: the web server drops to $WEB_USER"
        stop_all >/dev/null
        trap 'stop_all >/dev/null' EXIT
        case "$SERVER" in
            apache-installed) use_installed_site ;;
            *) lay_out_site ;;
        esac
        start_txserver
        start_server
        cat >"$RUN/server.env" <<EOF
SERVER=$SERVER
URL=$URL
PORT=$PORT
CERT=$RUN/tls/cert.pem
USER=$TEST_USER
PASSWORD=$PASSWORD
STATUS_DIR=$STATUS_DIR
WEB_USER=$WEB_USER
SITE=$SITE
EOF
        trap - EXIT
        echo "$SERVER runs on $URL"
        ;;
    stop)
        stop_all
        remove_relocated_run
        ;;
    txserver-stop) stop_pidfile "$RUN/txserver.pid" "$RUN" txserver || true ;;
    *) die "usage: $0 start|stop|txserver-stop SERVER BUILD_DIR" ;;
esac
