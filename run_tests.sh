#!/usr/bin/env bash
# The full test command, which CI runs: installs what the tests need (system
# packages when missing, then pytest and pydantic into the project's virtual
# environment, or into the active one), builds the core with its unit tests
# and benchmarks and runs the tests, then installs the package (unless it is
# installed from these sources already) and runs the Python tests. What the
# set-up and the builds print goes to standard error, the tests' reports to
# standard output.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup_env.sh
vesk_setup_env tests

vesk_say "installing what the tests need (requirements-test.txt) with pip"
vesk_install_requirements requirements-test.txt

{
  "$VESK_CMAKE" -S . -B build/tests -G Ninja -DCMAKE_MAKE_PROGRAM="$VESK_NINJA" \
    -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=ON
  "$VESK_CMAKE" --build build/tests
} >&2
"$VESK_CTEST" --test-dir build/tests --output-on-failure --parallel "$(nproc)"

# The module as a user gets it: built and installed by pip, then imported by
# the Python tests from outside the source tree.
vesk_install_module
(cd tests/python && "$VESK_PYTHON" -m pytest -q -p no:cacheprovider .)
