#!/usr/bin/env bash
# The browser test of the HTML report: runs MAXTRAIT's permutation test on
# the example data into WORK/out, installs puppeteer-core into WORK/node
# (npm ci from the committed package files, so that node_modules stays out
# of the source tree), tests the checker itself, then checks
# WORK/out/report.html in headless Chromium (check_report.mjs).
#
#   tests/browser/run.sh MAXTRAIT WORK [CHECKER OPTIONS...]
#
# The options go to check_report.mjs: --screenshot OUT.png keeps its
# screenshot of the report, --screenshot-of ID only that element's part.
# docs/report.png is made so:
#   tests/browser/run.sh build/default/maxtrait build/default/tests/browser/work \
#     --screenshot docs/report.png --screenshot-of plots
# Needs Debian's chromium,
# fonts-liberation and nodejs with npm (scripts/setup installs them) and the
# npm registry for the first install; later runs reuse WORK/node while the
# lock file is unchanged.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 MAXTRAIT WORK [CHECKER OPTIONS...]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
maxtrait="$(realpath "$1")"
mkdir -p "$2"
work="$(realpath "$2")"
shift 2

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "browser test: no $tool (run scripts/setup)" >&2; exit 1; }
done

# puppeteer-core and the checker, side by side, so that the checker's
# import finds node_modules.
node_dir="$work/node"
mkdir -p "$node_dir"
stamp="$node_dir/.installed-lock.sha256"
want="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || [ ! -d "$node_dir/node_modules/puppeteer-core" ]; then
  rm -f "$stamp"
  cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
  echo "== npm ci (puppeteer-core) in $node_dir"
  (cd "$node_dir" && npm ci --no-audit --no-fund --prefer-offline --loglevel=error \
                           --update-notifier=false)
  echo "$want" >"$stamp"
fi
cp "$here/check_report.mjs" "$here/check_report.test.mjs" "$node_dir/"

echo "== maxtrait test on the example data"
rm -rf "$work/data" "$work/out"
"$root/scripts/example-data" "$work/data" >/dev/null
(cd "$work/data" && "$maxtrait" test --traits traits.csv --community community.csv \
                     --test leaf_area --given height --runs 99 --progress never \
                     --out "$work/out" >"$work/maxtrait.log" 2>&1) || {
  echo "browser test: maxtrait test failed:" >&2
  cat "$work/maxtrait.log" >&2
  exit 1
}

echo "== the checker on pages with known faults"
(cd "$node_dir" && node --test check_report.test.mjs)

echo "== the report in Chromium: $work/out/report.html"
node "$node_dir/check_report.mjs" "$work/out/report.html" "$@"
