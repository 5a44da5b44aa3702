#!/bin/sh
# Runs one of the page drivers beside this script with puppeteer-core from
# DIR/node_modules, installing it there first (npm ci) from the package
# files beside this script. Exits 77 with the reason where node, npm,
# Chromium or the package cannot be had, so tests can skip.
# Usage: run.sh DIR SCRIPT [ARG]...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
script=$2
shift 2
skip() {
  echo "$1" >&2
  exit 77
}
command -v node >/dev/null 2>&1 || skip "node is not installed (Debian: nodejs)"
if [ -z "${SONVIX_CHROMIUM:-}" ]; then
  SONVIX_CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
  [ -n "$SONVIX_CHROMIUM" ] || skip "Chromium is not installed (Debian: chromium)"
  export SONVIX_CHROMIUM
fi
mkdir -p "$dir"
# One install at a time, when tests run side by side.
exec 9>"$dir/.install-lock"
flock 9 2>/dev/null || true
if [ ! -f "$dir/node_modules/puppeteer-core/package.json" ] || ! cmp -s "$here/package-lock.json" "$dir/package-lock.json"; then
  command -v npm >/dev/null 2>&1 || skip "npm is not installed (Debian: npm)"
  cp "$here/package.json" "$here/package-lock.json" "$dir/"
  npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >&2 ||
    skip "npm could not install puppeteer-core into $dir"
fi
flock -u 9 2>/dev/null || true
NODE_PATH="$dir/node_modules" exec node "$here/$script" "$@"
