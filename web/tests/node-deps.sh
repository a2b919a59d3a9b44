#!/usr/bin/env bash
# Installs the browser test's npm packages, as web/package-lock.json pins them, into
# DEST/node_modules; does nothing when that lock file is installed there already.
# Usage: web/tests/node-deps.sh WEB_DIR DEST
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 WEB_DIR DEST" >&2; exit 2; }
src="$1"
dest="$2"
command -v npm >/dev/null 2>&1 || { echo "npm is not installed (scripts/install-deps.sh web)" >&2; exit 1; }
mkdir -p "$dest"
if [ -f "$dest/node_modules/playwright-core/package.json" ] &&
    cmp -s "$src/package.json" "$dest/package.json" &&
    cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
    echo "node packages up to date in $dest"
    exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --ignore-scripts
