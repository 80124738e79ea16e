#!/usr/bin/env bash
# Installs the build BUILD into the new prefix PREFIX as README's set-up
# does, and checks what lands there: bin/maxtrait, which runs, and
# share/man/man1/maxtrait.1, the page of this build, which groff renders
# with no warning and man finds by the PATH alone.
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() {
  echo "install: $*" >&2
  exit 1
}
program=$prefix/bin/maxtrait
page=$prefix/share/man/man1/maxtrait.1
[ -x "$program" ] || fail "no program $program"
"$program" --version | grep -q '^maxtrait ' || fail "$program --version names no maxtrait"
[ -f "$page" ] || fail "no manual page $page"
cmp -s "$build/maxtrait.1" "$page" || fail "$page is not the page of the build"
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about $page: $warnings"
if command -v man >/dev/null; then
  shown=$(unset MANPATH; PATH="$prefix/bin:$PATH" MANWIDTH=100 man -P cat maxtrait 2>&1) ||
    fail "man does not find maxtrait with $prefix/bin on the PATH: $shown"
  for text in "maxtrait fit --traits FILE --test LIST --out DIR [options]" "--checkpoint FILE"; do
    grep -qF -- "$text" <<<"$shown" || fail "man maxtrait shows no \"$text\""
  done
fi
echo "1 passed, 0 failed"
