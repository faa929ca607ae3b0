#!/usr/bin/env bash
# The benchmarks' command lines, run by CTest with the directory that holds
# the benchmarks: --help or -h prints the usage on standard output and exits
# 0, and an argument a benchmark cannot take ends it at once with one line on
# standard error and status 2. Nothing on standard output means that no
# alignment was generated and no run started; a case that does start one
# stops after 10 seconds with status 124. Every case runs and each failing
# one is reported.
set -uo pipefail
bench_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# Runs a benchmark with its arguments, keeping its outputs in $work and its
# exit status in $status.
run() {
  local bench="$1"
  shift
  timeout 10 "$bench_dir/$bench" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

fault() {
  echo "FAIL: $1 (status $status)"
  echo "  stdout: $(head -c 300 "$work/out")"
  echo "  stderr: $(head -c 600 "$work/err")"
  failures=$((failures + 1))
}

command_text() {
  printf '%q ' "$@"
}

# The usage on standard output, status 0 and nothing on standard error.
usage() {
  run "$@"
  if [ "$status" -ne 0 ] || [ -s "$work/err" ] || ! head -n 1 "$work/out" | grep -q "^usage: $1 "; then
    fault "$(command_text "$@")should print its usage"
  fi
}

# The least values a benchmark takes still run: status 0 and nothing on
# standard error.
accepted() {
  run "$@"
  if [ "$status" -ne 0 ] || [ -s "$work/err" ]; then
    fault "$(command_text "$@")should run"
  fi
}

# Status 2, nothing on standard output, and one line on standard error that
# names the benchmark.
refused() {
  run "$@"
  if [ "$status" -ne 2 ] || [ -s "$work/out" ] || [ "$(wc -l <"$work/err")" -ne 1 ] ||
    ! grep -q "^$1: ." "$work/err"; then
    fault "$(command_text "$@")should be refused with one line"
  fi
}

# The line of the case refused just before names every one of the words.
lists() {
  local word
  for word in "$@"; do
    if ! grep -qF -- "$word" "$work/err"; then
      fault "the line should list $word"
    fi
  done
}

for bench in distance_bench nj_bench bootstrap_bench; do
  usage "$bench" --help
  usage "$bench" -h
done
# Wherever it stands, even after an argument that would start a run.
usage nj_bench 3 --help

accepted nj_bench 3
accepted nj_bench --input=simulated 3
accepted bootstrap_bench 1 1 1

refused distance_bench 0
refused distance_bench 1
refused distance_bench 10x
refused distance_bench -5
refused distance_bench ''
refused distance_bench 18446744073709551616
refused distance_bench 10 0
refused distance_bench 10 10 0
refused distance_bench 10 10 2147483648
refused distance_bench 10 10 1 Kimura2P extra
refused distance_bench --rows=10
refused distance_bench 10 10 1 Nope
lists "'PDiff (DNA)'" "'JukesCantor'" "'Kimura2P'" "'TajimaNei'" "'Tamura'" "'PDiff (protein)'" "'Poisson'" \
  "'KimuraProtein'"

refused nj_bench 0
refused nj_bench 2
refused nj_bench 10x
refused nj_bench -5
refused nj_bench 1e3
refused nj_bench 4294967296
refused nj_bench --repeat=0
refused nj_bench --repeat=x
refused nj_bench --repeat=-1
refused nj_bench --saturated=x
refused nj_bench --saturated=-0.1
refused nj_bench --saturated=1.5
refused nj_bench --saturated=nan
refused nj_bench --saturated=0.5x
refused nj_bench --bogus
refused nj_bench --input=other
lists "'paths'" "'simulated'"
# --saturated only acts on the path lengths, whichever order the two come in.
refused nj_bench --saturated=0.5 --input=simulated 10
refused nj_bench --input=simulated --saturated=0 10
refused nj_bench --input=paths --saturated=0.5 --input=simulated 10
# A wrong search among right ones is refused before the first run.
refused nj_bench --search=best --search=bogus 100
lists "'best'" "'best-full'" "'scalar-full'" "'scalar-pruned'"

refused bootstrap_bench 0
refused bootstrap_bench 10x
refused bootstrap_bench -1
refused bootstrap_bench 10 0
refused bootstrap_bench 10 10 0
refused bootstrap_bench 10 10 1 extra
refused bootstrap_bench --replicates=5

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every command line case passed"
