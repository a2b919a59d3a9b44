#!/usr/bin/env bash
# Installs, on a Debian machine, whatever the build and the tests need and is not there yet.
# Usage: scripts/install-deps.sh [build] [demo] [web] [win32] [fuzz] [tidy] [package] [bench]
#        (no argument: build, web, win32, fuzz, tidy and package, everything `make test` needs;
#        demo is what `make demo` needs beyond build, package what `make package` and its test
#        need beyond build, bench what `make bench` needs beyond build)
# Only what is named is installed, never a package's recommendations.
# Packages already installed are left alone, so a second run costs a few dpkg queries.
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build web win32 fuzz tidy package)

build_pkgs=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsodium-dev libfcgi-dev)
demo_pkgs=(lighttpd curl)
# The web tests: the demo's server, each shipped server configuration (lighttpd over HTTPS,
# Apache, nginx with fcgiwrap, a throwaway certificate from openssl), and the browser test.
web_pkgs=(lighttpd lighttpd-mod-openssl curl apache2 nginx fcgiwrap openssl fail2ban chromium nodejs npm)
win32_pkgs=(g++-mingw-w64-i686 wine wine32:i386)
fuzz_pkgs=(clang libclang-rt-dev)
tidy_pkgs=(clang-tidy)
# The Debian packages: dpkg-dev (dpkg-shlibdeps works out their dependencies) and lintian, which
# checks them. CPack writes the archives with root as owner itself: no fakeroot.
package_pkgs=(dpkg-dev lintian)
bench_pkgs=(hyperfine valgrind wrk lighttpd curl python3)

missing=()
want_i386=0
for g in "${groups[@]}"; do
    pkgs_var="${g}_pkgs[@]"
    for p in "${!pkgs_var}"; do
        # nodejs may come from another source that provides npm itself
        if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
        if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
            case "$p" in *:i386) want_i386=1 ;; esac
        fi
    done
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install --no-install-recommends ${missing[*]}  (or run this script as root)" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
if [ $want_i386 = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
