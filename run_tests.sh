#!/usr/bin/env bash
# The full test command, which CI runs: installs what the tests need (system
# packages when missing, then pytest, pydantic and the module, unless it is
# installed from these sources already, into the project's virtual
# environment or the active one), then builds the core with its unit tests
# and benchmarks and runs them, and runs the Python tests on the installed
# module. What the set-up and the builds print goes to standard error, the
# tests' reports to standard output.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup_env.sh
vesk_setup tests module requirements-test.txt

sources=(CMakeLists.txt src tests/CMakeLists.txt tests/core bench)
vesk_lock -x
vesk_begin_build build/tests "${sources[@]}"
{
  vesk_run "$VESK_CMAKE" -S . -B build/tests -G Ninja -DCMAKE_MAKE_PROGRAM="$VESK_NINJA" \
    -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=ON
  vesk_run "$VESK_CMAKE" --build build/tests
} >&2
vesk_end_build build/tests "${sources[@]}" || true
vesk_lock -s
vesk_run "$VESK_PYTHON" -I -S tools/ctest_report.py "$VESK_CTEST" --test-dir build/tests --output-on-failure --parallel "$(nproc)"

# The module as a user gets it, built and installed by pip, imported by the
# Python tests from outside the source tree.
cd tests/python
vesk_run "$VESK_PYTHON" -m pytest -q -p no:cacheprovider .
