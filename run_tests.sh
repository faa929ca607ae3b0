#!/usr/bin/env bash
# Installs what the tests need, builds the core with its unit tests and runs
# them, then installs the package and runs the Python tests. CI runs exactly
# this script.
set -euo pipefail
cd "$(dirname "$0")"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ! -f /usr/include/gtest/gtest.h ] && command -v apt-get >/dev/null; then
  as_root apt-get install -y libgtest-dev || { as_root apt-get update && as_root apt-get install -y libgtest-dev; }
fi
python3 -m pip install --quiet --disable-pip-version-check -r requirements-test.txt

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build/tests "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=ON
cmake --build build/tests --parallel
ctest --test-dir build/tests --output-on-failure --parallel "$(nproc)"

# The module as a user gets it: built and installed by pip, then imported by
# the Python tests from outside the source tree.
python3 -m pip install --quiet --disable-pip-version-check --root-user-action=ignore .
(cd tests/python && python3 -m pytest -q -p no:cacheprovider .)
