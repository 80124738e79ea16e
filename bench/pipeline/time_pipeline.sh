#!/usr/bin/env bash
# The batch runs whose time goes to the hand-offs of short fits and to the
# writes of large output files, timed whole (start to exit) with the ratio
# each is judged by:
#  - the exact 999-run test of aravo (82 species, 75 sites; traits 1, 3, 5,
#    6, 7, scripts/ade4-data) on 1 thread and on every core: the speed-up;
#  - a fit-only exact run of the study of bench/bigdata at 5000 states in
#    400 sites (test 6,7,8 given 1-5; 2*10^6 observed-predicted lines): its
#    time and its write calls (strace -c, where installed; target: a few
#    hundred);
#  - the same kind of study at 10000 states in 1000 sites (10^7 lines):
#    a fit-only run, timed whole, and a 99-run test, whose pause between
#    the end of the observed fit and the first permutation run is read
#    from its progress lines as they come (target: under 3 s).
# BASE_BUILD, when set, is a second build whose program is timed the same
# way beside this one (main before a change, say).
#
# usage: [BUILD_DIR=build/release] [BASE_BUILD=DIR] bench/pipeline/time_pipeline.sh [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/../.."
repeats=${1:-3}
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target maxtrait make_bigdata >/dev/null
[ -n "${BASE_BUILD:-}" ] && cmake --build "$BASE_BUILD" --target maxtrait >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scripts/ade4-data "$work" >/dev/null
"$build/bench/bigdata/make_bigdata" "$work/big" 5000 400 >/dev/null
"$build/bench/bigdata/make_bigdata" "$work/huge" 10000 1000 >/dev/null
threads=$(nproc)

median() {
  sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
# Seconds of one run of "$@", start to exit (bash's own clock: no process
# is started around the run to read it).
seconds() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
aravo() {
  local program=$1 n=$2
  "$program" test --traits "$work/aravo/traits.txt" --trait-count 8 \
    --abundance "$work/aravo/abund.txt" --test 6,7 --given 1,3,5 --solver exact --runs 999 \
    --threads "$n" --no-plots --quiet --overwrite --out "$work/aravo-out"
}

# Where the time of the test on every core goes: the milliseconds from the
# start to the observed fit's first progress line, to the test's first and
# last runs, and to the exit, each line stamped as it reaches the pipe.
phases() {
  local program=$1 start end
  start=$EPOCHREALTIME
  "$program" test --traits "$work/aravo/traits.txt" --trait-count 8 \
    --abundance "$work/aravo/abund.txt" --test 6,7 --given 1,3,5 --solver exact --runs 999 \
    --threads "$threads" --no-plots --progress always --overwrite --out "$work/aravo-out" \
    2>&1 >/dev/null | perl -e '
    use Time::HiRes qw(time);
    my $t0 = shift;
    local $/ = \1;
    my ($line, $fit, $first, $last) = ("", undef, undef, undef);
    while (<STDIN>) {
      if ($_ ne "\r" && $_ ne "\n") { $line .= $_; next }
      $fit //= time if $line =~ /^observed fit /;
      $first //= time if $line =~ /^permutation test 0 of/;
      $last = time if $line =~ /^permutation test (\d+) of \1 runs/;
      $line = "";
    }
    printf "%.1f %.1f %.1f", map { ($_ - $t0) * 1000 } $fit, $first, $last;' "$start"
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN {printf " %.1f\n", (b - a) * 1000}'
}

# On a shared machine the speed of a core drifts from minute to minute:
# every round times each program on 1 thread and on every core in turn.
programs=("$build/maxtrait" ${BASE_BUILD:+"$BASE_BUILD/maxtrait"})
declare -A took_aravo
for ((i = 0; i < repeats; i++)); do
  for program in "${programs[@]}"; do
    took_aravo[$program,1]+="$(seconds aravo "$program" 1) "
    took_aravo[$program,all]+="$(seconds aravo "$program" "$threads") "
  done
done
for program in "${programs[@]}"; do
  echo "== $program"
  one=$(printf '%s\n' ${took_aravo[$program,1]} | median)
  all=$(printf '%s\n' ${took_aravo[$program,all]} | median)
  awk -v a="$one" -v b="$all" -v n="$threads" 'BEGIN {
    printf "aravo exact 999 runs: %.4f s on 1 thread, %.4f s on %d: %.2f x (target 10 x)\n",
      a, b, n, a / b }'
  for ((i = 0; i < repeats; i++)); do phases "$program"; done | sort -n -k 4 |
    awk -v n="$threads" '{v[NR] = $0} END {
      split(v[int((NR + 1) / 2)], m, " ");
      printf "  on %d threads (the run of median length), ms: start-up and reading %.1f, " \
        "observed fit and its outputs %.1f, the runs %.1f, the end and exit %.1f\n",
        n, m[1], m[2] - m[1], m[3] - m[2], m[4] - m[3] }'
done

big() {
  "$1" fit --traits "$work/big/traits.txt" --trait-count 10 --abundance "$work/big/abund.txt" \
    --test 6,7,8 --given 1,2,3,4,5 --solver exact --no-plots --quiet --overwrite \
    --out "$work/big-out"
}
for program in "$build/maxtrait" ${BASE_BUILD:+"$BASE_BUILD/maxtrait"}; do
  echo "== $program"
  took=$(for ((i = 0; i < repeats; i++)); do seconds big "$program"; done | median)
  writes=unknown
  if command -v strace >/dev/null; then
    strace -f -c -e trace=write -o "$work/strace" "$program" fit --traits "$work/big/traits.txt" \
      --trait-count 10 --abundance "$work/big/abund.txt" --test 6,7,8 --given 1,2,3,4,5 \
      --solver exact --no-plots --quiet --overwrite --out "$work/big-out" >/dev/null 2>&1
    writes=$(awk '$NF == "write" {print $4}' "$work/strace")
  fi
  # The memory of the rows made beside the fits stays within the flight's
  # budget: the peak is that of the study's tables, whatever the threads.
  peak=unknown
  if [ -x /usr/bin/time ]; then
    peak="$(/usr/bin/time -f %M "$program" fit --traits "$work/big/traits.txt" --trait-count 10 \
      --abundance "$work/big/abund.txt" --test 6,7,8 --given 1,2,3,4,5 --solver exact \
      --no-plots --quiet --overwrite --out "$work/big-out" 2>&1 >/dev/null | tail -1) kB"
  fi
  echo "fit-only 5000 states x 400 sites, exact: $took s, $writes write calls (target: a few" \
    "hundred), peak memory $peak"
done

# The pause of a 99-run test of the 10000 x 1000 study: the seconds between
# its progress line of the last observed quadrat and that of the test's
# start, each line stamped as it reaches the pipe (perl, at the line's CR or
# LF).
huge() {
  local program=$1
  shift
  "$program" "$@" --traits "$work/huge/traits.txt" --trait-count 10 \
    --abundance "$work/huge/abund.txt" --test 6,7,8 --given 1,2,3,4,5 --solver exact \
    --threads 8 --no-plots --overwrite --out "$work/huge-out"
}
pause() {
  huge "$1" test --runs 99 --progress always 2>&1 >/dev/null | perl -e '
    use Time::HiRes qw(time);
    local $/ = \1;
    my ($line, $fitted, $started) = ("", undef, undef);
    while (<STDIN>) {
      if ($_ ne "\r" && $_ ne "\n") { $line .= $_; next }
      $fitted = time if $line =~ /^observed fit (\d+) of \1 quadrats/;
      $started = time if !defined $started && $line =~ /^permutation test 0 of/;
      $line = "";
    }
    printf "%.3f\n", (defined $fitted && defined $started) ? $started - $fitted : -1;'
}
for program in "$build/maxtrait" ${BASE_BUILD:+"$BASE_BUILD/maxtrait"}; do
  echo "== $program"
  took=$(for ((i = 0; i < repeats; i++)); do seconds huge "$program" fit --quiet; done | median)
  echo "fit-only 10000 states x 1000 sites, exact, 8 threads: $took s"
  paused=$(for ((i = 0; i < repeats; i++)); do pause "$program"; done | median)
  awk -v p="$paused" 'BEGIN {
    printf "99-run test 10000 states x 1000 sites, exact, 8 threads: %.3f s from the observed " \
      "fit to the first run, %.2f x the target of 3 s (%s)\n", p, p / 3, (p >= 0 && p < 3) ? "met" : "MISSED" }'
done
