#!/usr/bin/env bash
# The Debian packages in the tests: builds them, has lintian check them, and installs them on this
# machine (the tests run as root on a throwaway machine) for the Apache check of the installed
# files, then purges them. Installing for real runs the maintainer scripts as a site's dpkg does
# (the status folder, the system user), which an extraction into a throwaway root would skip.
#
# Usage: packaging/tests/packages.sh build|lintian|install|purge BUILD_DIR
#   build    the .deb files into BUILD_DIR/packages (cpack), replacing older ones
#   lintian  lintian on both; fails on any error, prints every tag
#   install  dpkg -i both, after purging what an earlier run of this script left; refuses when the
#            packages are installed and this script did not install them
#   purge    dpkg --purge both when this script installed them; checks nothing is left behind
# Services: no service may start from the test's install (txserver would take port 4580): when
# this machine has no policy-rc.d, one that forbids starting anything is put in place for the
# install and removed after it.
set -euo pipefail

readonly PACKAGES=(weblogon weblogon-standin)
readonly POLICY=/usr/sbin/policy-rc.d
# Bounded waits for another dpkg or apt holding the lock: tries of 2 s each.
readonly LOCK_TRIES=60

die() {
    echo "packages: $*" >&2
    exit 1
}

[ $# -eq 2 ] || die "usage: $0 build|lintian|install|purge BUILD_DIR"
readonly COMMAND="$1"
BUILD_DIR="$(cd "$2" && pwd)"
readonly BUILD_DIR
readonly OUT="$BUILD_DIR/packages"
readonly MARKER="$OUT/.installed-by-test"

debs() {
    local p f found=()
    for p in "${PACKAGES[@]}"; do
        f="$(ls "$OUT/${p}_"*.deb 2>/dev/null | head -n 1)" || true
        [ -n "$f" ] || die "no package $p in $OUT: run '$0 build $BUILD_DIR' first"
        found+=("$f")
    done
    printf '%s\n' "${found[@]}"
}

# Whether package $1 is installed, even half (anything but absent or only its conffiles left).
installed() {
    local status
    status="$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" || return 1
    case "$status" in not-installed | config-files | "") return 1 ;; *) return 0 ;; esac
}

# Runs dpkg with "$@", waiting a bounded time while another dpkg or apt holds the lock.
run_dpkg() {
    local i out rc
    for ((i = 0; i < LOCK_TRIES; i++)); do
        rc=0
        out="$(dpkg "$@" 2>&1)" || rc=$?
        case "$out" in *"dpkg frontend lock"* | *"dpkg status database is locked"*)
            sleep 2
            continue
            ;;
        esac
        echo "$out"
        return $rc
    done
    die "dpkg stayed locked for $((LOCK_TRIES * 2)) s"
}

purge() {
    local p left=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W "$p" >/dev/null 2>&1 && left+=("$p")
    done
    [ ${#left[@]} -eq 0 ] || run_dpkg --purge "${left[@]}"
    rm -f "$MARKER"
}

check() {
    [ "$@" ] || die "after install: not true: $*"
}

case "$COMMAND" in
    build)
        rm -f "$OUT"/*.deb
        (cd "$BUILD_DIR" && cpack -G DEB) || die "cpack failed"
        mapfile -t files < <(debs)
        for f in "${files[@]}"; do
            echo "$f:"
            dpkg-deb --info "$f" | sed -n '/Package:/,$p'
            dpkg-deb --contents "$f"
        done
        ;;
    lintian)
        command -v lintian >/dev/null || die "lintian is not installed (scripts/install-deps.sh package)"
        rc=0
        mapfile -t files < <(debs)
        out="$(lintian --allow-root --display-level '>=pedantic' "${files[@]}" 2>&1)" || rc=$?
        echo "$out"
        # lintian's status is 1 for errors (and for its own failures); warnings are reported.
        if [ $rc -ne 0 ] || grep -q '^E: ' <<<"$out"; then die "lintian found errors"; fi
        echo "lintian: no errors ($(grep -c '^W: ' <<<"$out" || true) warnings)"
        ;;
    install)
        [ "$(id -u)" -eq 0 ] || die "run as root: the test installs the packages with dpkg"
        if [ -f "$MARKER" ]; then
            purge
        else
            for p in "${PACKAGES[@]}"; do
                installed "$p" && die "$p is installed on this machine and not by this test;" \
                    "purge it first (dpkg --purge $p) or run the test elsewhere"
            done
        fi
        mapfile -t files < <(debs)
        made_policy=0
        if [ ! -e "$POLICY" ]; then
            printf '#!/bin/sh\n# Put here by weblogon'"'"'s package test: start no service.\nexit 101\n' >"$POLICY"
            chmod 755 "$POLICY"
            made_policy=1
        fi
        touch "$MARKER"
        rc=0
        run_dpkg -i "${files[@]}" || rc=$?
        [ $made_policy = 1 ] && rm -f "$POLICY"
        [ $rc -eq 0 ] || die "dpkg -i failed"
        # What the maintainer scripts made, and the templates kept as the site's files.
        check "$(stat -c '%U %G %a' /var/lib/weblogon/status)" = "www-data www-data 700"
        check "$(stat -c '%U %G %a' /var/lib/weblogon-standin)" = \
            "weblogon-standin weblogon-standin 750"
        check "$(getent passwd weblogon-standin | cut -d: -f7)" = /usr/sbin/nologin
        # Every file the package lists as the site's is registered as such.
        conffiles="$(dirname "${BASH_SOURCE[0]}")/../weblogon/conffiles"
        check "$(dpkg-query -W -f='${Conffiles}\n' weblogon | grep -c '^ /etc/')" -eq \
            "$(grep -c '^/etc/' "$conffiles")"
        check "$(readlink /usr/lib/weblogon/cgi-bin/logon.htm)" = /etc/weblogon/logon.htm
        check -f /usr/lib/weblogon/cgi-bin/libcclapi32.so
        check -f /usr/lib/weblogon/htdocs/index.html
        echo "installed: ${files[*]}"
        ;;
    purge)
        [ -f "$MARKER" ] || { echo "packages: not installed by this test, nothing to purge"; exit 0; }
        purge
        for p in "${PACKAGES[@]}"; do
            ! dpkg-query -W "$p" >/dev/null 2>&1 || die "$p is still known to dpkg after its purge"
        done
        for left in /var/lib/weblogon /var/lib/weblogon-standin /etc/weblogon /usr/lib/weblogon \
            /etc/apache2/conf-available/weblogon.conf /etc/nginx/snippets/weblogon.conf \
            /etc/nginx/snippets/weblogon-fastcgi.conf; do
            [ ! -e "$left" ] || die "$left is left after the purge"
        done
        ! getent passwd weblogon-standin >/dev/null || die "the user weblogon-standin is left"
        echo "purged: ${PACKAGES[*]}"
        ;;
    *) die "usage: $0 build|lintian|install|purge BUILD_DIR" ;;
esac
