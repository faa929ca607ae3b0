#!/usr/bin/env bash
# Checks that every C++ source matches .clang-format, with the pinned
# clang-format of requirements-dev.txt installed into the test environment
# (the one ./run_tests.sh uses). Lists the files that differ and fails when
# there are any; `tools/check_format.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup_env.sh
vesk_setup tests "" requirements-dev.txt
# The program itself, in the package that pip installed: the console script's
# first line names the place the environment was made in.
clang_format=$("$VESK_PYTHON" -c 'import clang_format, os; print(os.path.join(os.path.dirname(clang_format.__file__), "data", "bin", "clang-format"))')

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
else
  mapfile -t sources < <(find src binding tests bench -name '*.cpp' -o -name '*.hpp' | sort)
fi
if [ ${#sources[@]} -eq 0 ]; then
  vesk_say "no C++ sources found to check"
  exit 1
fi
# A clang-format that cannot run is no finding about the sources: it is
# reported with its own error.
if ! failure=$("$clang_format" --version 2>&1 >/dev/null); then
  vesk_say "clang-format cannot run ($clang_format): ${failure:-no reason given}"
  exit 1
fi
if [ "${1:-}" = --fix ]; then
  "$clang_format" -i "${sources[@]}"
  exit 0
fi
formatted=$(mktemp)
trap 'rm -f "$formatted"' EXIT
differing=()
for source in "${sources[@]}"; do
  if ! failure=$("$clang_format" "$source" 2>&1 >"$formatted"); then
    vesk_say "clang-format failed on $source: ${failure:-no reason given}"
    exit 1
  fi
  cmp -s "$formatted" "$source" || differing+=("$source")
done
if [ ${#differing[@]} -gt 0 ]; then
  vesk_say "these files do not match .clang-format (tools/check_format.sh --fix rewrites them): ${differing[*]}"
  exit 1
fi
vesk_say "all ${#sources[@]} C++ sources match .clang-format"
