#!/usr/bin/env bash
# The core's unit tests and the Python tests on a build of the core, the
# tests and the module with AddressSanitizer and UndefinedBehaviorSanitizer,
# in build/asan, within the test environment of ./run_tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup_env.sh
vesk_setup tests "" requirements-test.txt requirements-dev.txt
# The CMake that pip installed, by its own path: the console script's first
# line names the place the environment was made in.
tools=$("$VESK_PYTHON" -c 'import cmake; print(cmake.CMAKE_BIN_DIR)')

sources=(CMakeLists.txt src binding tests/CMakeLists.txt tests/core bench)
vesk_lock -x
vesk_begin_build build/asan "${sources[@]}"
# -Og with line tables only: the reports keep their file and line, and on
# two cores the build and the tests take a minute less than at -O0 -g.
{
  vesk_run "$tools/cmake" -S . -B build/asan -G Ninja -DCMAKE_MAKE_PROGRAM="$VESK_NINJA" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DVESK_SANITIZE=ON -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=OFF -DVESK_BUILD_MODULE=ON \
    -DPython_EXECUTABLE="$VESK_PYTHON"
  vesk_run "$tools/cmake" --build build/asan
} >&2
vesk_end_build build/asan "${sources[@]}" || true
vesk_lock -s
vesk_run "$VESK_PYTHON" -I -S tools/ctest_report.py "$tools/ctest" --test-dir build/asan --output-on-failure --parallel "$(nproc)"

# The interpreter is not built with the sanitizers, so their runtimes are
# loaded first. It keeps memory until it exits, which the leak check would
# report. A test that runs out of memory on purpose cannot pass here:
# AddressSanitizer's operator new stops the process instead of throwing.
# The set-up's tests run shell scripts against a stub and never load the
# module; with the runtimes preloaded into every process they start, they
# would only take three times as long.
cd tests/python
vesk_run env PYTHONPATH="$PWD/../../build/asan/binding" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 \
  "$VESK_PYTHON" -m pytest -q -p no:cacheprovider -k 'not out_of_memory' --ignore=test_setup_env.py .
