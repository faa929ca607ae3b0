# The environment both README commands run in; run_example.sh and
# run_tests.sh source this file from the repository root and call
# vesk_setup_env with "example" or "tests".
#
# It checks the system packages the build needs and installs the missing ones
# with apt-get when this user may (root, or sudo without a password);
# otherwise it stops with one line naming them, and those the other command
# needs as well. Then it takes the active virtual environment when
# VIRTUAL_ENV is set, or creates (or reuses) the project's own .venv/, so
# that nothing is installed into a Python that the distribution manages. On
# return VESK_PYTHON is that environment's interpreter and, for "tests",
# VESK_CMAKE, VESK_CTEST and VESK_NINJA are the tools that build the core;
# vesk_install_module then installs the module into that environment, unless
# it is installed there from these very sources already.
#
# Everything the set-up runs or says goes to standard error: standard output
# is the commands' own (the example's tree).

vesk_say() { printf 'vesk set-up: %s\n' "$*" >&2; }

# Ctrl-C ends the command as SIGINT ends a process (status 130 in a shell),
# whatever the step it reaches would make of it: pip, for one, catches it
# and exits with status 1, or prints a traceback when it is still starting.
# So the long steps of the set-up (creating the environment, pip) run as a
# job in a session of their own while the shell waits for them: a Ctrl-C at
# the terminal reaches the shell alone, and the trap ends the job with all
# it started, quietly, before it ends the shell by SIGINT. A shell that
# ignored SIGINT from the start (a background job) keeps ignoring it: the
# trap is not set there.
VESK_JOB=""
vesk_interrupted() {
  if [ -n "$VESK_JOB" ]; then
    kill -TERM -- "-$VESK_JOB" 2>/dev/null || true
    wait "$VESK_JOB" 2>/dev/null || true
  fi
  trap - INT
  kill -s INT $$
}
trap vesk_interrupted INT

# Runs a long step of the set-up as that job, where setsid is at hand, and
# returns its status.
vesk_run() {
  local status=0
  if ! command -v setsid >/dev/null; then
    "$@"
    return
  fi
  setsid --wait "$@" &
  VESK_JOB=$!
  wait "$VESK_JOB" || status=$?
  VESK_JOB=""
  return "$status"
}

# The first of the commands of this name on PATH that runs: a pyenv shim is
# on PATH even when the selected Python has no such tool.
vesk_working_tool() {
  local candidate
  while IFS= read -r candidate; do
    if "$candidate" --version >/dev/null 2>&1; then
      printf '%s\n' "$candidate"
      return 0
    fi
  done < <(type -ap "$1")
  return 1
}

# Whether the CMake at $1 is at least version $2 (by default the top level's
# minimum).
vesk_cmake_recent() {
  local version minimum=${2:-3.20}
  version=$("$1" --version 2>/dev/null | sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p')
  [ -n "$version" ] && [ "$(printf '%s\n' "$minimum" "$version" | sort -V | head -n 1)" = "$minimum" ]
}

# The distribution's package of that kind ("venv" or "dev") for the Python at
# $1, or nothing when that Python is not the distribution's.
vesk_python_package() {
  local python=$1 kind=$2 version default
  [ "$("$python" -c 'import sys; print(sys.base_prefix)' 2>/dev/null)" = /usr ] || return 0
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)
  default=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null || true)
  if [ "$version" = "$default" ]; then
    printf 'python3-%s\n' "$kind"
  else
    printf 'python%s-%s\n' "$version" "$kind"
  fi
}

vesk_has_python_headers() {
  "$1" -c 'import os, sys, sysconfig
sys.exit(not os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null
}

# Whether the interpreter at $1 has pip. Importing it takes a few
# milliseconds where running `pip --version` takes half a second.
vesk_has_pip() {
  "$1" -c 'import pip' >/dev/null 2>&1
}

vesk_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo -n "$@"; fi
}

vesk_apt_get() {
  vesk_as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300 "$@"
}

vesk_setup_env() {
  local purpose=$1 env_python="" base_python="" package
  local -a packages=() test_packages=()

  # The environment to install into, and what making it needs.
  if [ -n "${VIRTUAL_ENV:-}" ]; then
    env_python="$VIRTUAL_ENV/bin/python"
    if ! vesk_has_pip "$env_python"; then
      vesk_say "the active virtual environment $VIRTUAL_ENV has no pip: deactivate it or run '$env_python -m ensurepip', then run this command again"
      return 1
    fi
  elif vesk_has_pip .venv/bin/python; then
    env_python="$PWD/.venv/bin/python"
  elif base_python=$(vesk_working_tool python3); then
    if ! "$base_python" -c 'import sys; sys.exit(sys.version_info < (3, 10))' 2>/dev/null; then
      vesk_say "the module needs Python 3.10 or later, and $base_python is $("$base_python" --version 2>&1): put a newer python3 first on PATH, then run this command again"
      return 1
    fi
    if ! "$base_python" -c 'import ensurepip, venv' 2>/dev/null; then
      package=$(vesk_python_package "$base_python" venv)
      if [ -z "$package" ]; then
        vesk_say "$base_python cannot create a virtual environment (no ensurepip): put another python3 first on PATH, then run this command again"
        return 1
      fi
      packages+=("$package")
    fi
  else
    packages+=(python3 python3-venv python3-dev)
  fi
  # The module is compiled against the interpreter's headers.
  if [ -n "$env_python$base_python" ] && ! vesk_has_python_headers "${env_python:-$base_python}"; then
    package=$(vesk_python_package "${env_python:-$base_python}" dev)
    if [ -z "$package" ]; then
      vesk_say "the headers of ${env_python:-$base_python} (Python.h) are missing: install its development files, then run this command again"
      return 1
    fi
    packages+=("$package")
  fi

  # pip brings CMake and Ninja for the module; the core's tests are built
  # with the system's (the distribution's CMake first: the core promises to
  # build with it) and linked against the distribution's GoogleTest.
  vesk_working_tool g++ >/dev/null || packages+=(g++)
  # What the tests need besides, looked for by both commands: a user who
  # must ask root for packages learns all of them the first time.
  VESK_CMAKE=""
  while IFS= read -r package; do
    if vesk_cmake_recent "$package"; then
      VESK_CMAKE=$package
      break
    fi
  done < <(printf '%s\n' /usr/bin/cmake; type -ap cmake)
  [ -n "$VESK_CMAKE" ] || test_packages+=(cmake)
  vesk_working_tool ninja >/dev/null || test_packages+=(ninja-build)
  [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || test_packages+=(libgtest-dev)
  if [ "$purpose" = tests ]; then
    packages+=(${test_packages[@]+"${test_packages[@]}"})
    test_packages=()
  fi

  if [ ${#packages[@]} -gt 0 ]; then
    # Everything both commands lack, in the one command the user is told.
    local -a all_packages=("${packages[@]}" ${test_packages[@]+"${test_packages[@]}"})
    local also=""
    [ ${#test_packages[@]} -eq 0 ] || also=", and for ./run_tests.sh also ${test_packages[*]}"
    if ! command -v apt-get >/dev/null; then
      vesk_say "missing system packages (Debian/Ubuntu names): ${packages[*]}${also}; install them with the system's package manager, then run this command again"
      return 1
    fi
    if [ "$(id -u)" != 0 ] && ! { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }; then
      # A minimal system may have no sudo at all: root installs them there.
      if command -v sudo >/dev/null; then
        vesk_say "missing system packages: ${packages[*]}${also}; install them with 'sudo apt-get install ${all_packages[*]}', then run this command again"
      else
        vesk_say "missing system packages: ${packages[*]}${also}; install them as root with 'apt-get install ${all_packages[*]}' (this system has no sudo), then run this command again"
      fi
      return 1
    fi
    vesk_say "installing the system packages ${packages[*]}"
    # A fresh image may have no package lists, or outdated ones.
    vesk_apt_get install -y --no-install-recommends "${packages[@]}" ||
      { vesk_apt_get update && vesk_apt_get install -y --no-install-recommends "${packages[@]}"; }
  fi

  if [ -z "$env_python" ]; then
    base_python=${base_python:-/usr/bin/python3}
    vesk_say "creating the virtual environment .venv with $base_python"
    # --clear: a .venv left half made (without pip) is made anew.
    vesk_run "$base_python" -m venv --clear .venv
    env_python="$PWD/.venv/bin/python"
  fi
  VESK_PYTHON=$env_python
  if [ "$purpose" = tests ]; then
    VESK_CMAKE=${VESK_CMAKE:-/usr/bin/cmake}
    VESK_CTEST="$(dirname "$VESK_CMAKE")/ctest"
    VESK_NINJA=$(vesk_working_tool ninja)
  fi
} >&2

# Installs the requirements files given into the environment. pip asks the
# package index only for what is not installed already.
vesk_install_requirements() {
  local file
  local -a arguments=()
  for file in "$@"; do arguments+=(-r "$file"); done
  vesk_run "$VESK_PYTHON" -m pip install --quiet --disable-pip-version-check "${arguments[@]}"
} >&2

# A digest of everything the module's build reads: the CMake files and
# pyproject.toml at the top, and every file under src/ and binding/ (names
# and contents).
vesk_module_sources_digest() {
  {
    sha256sum CMakeLists.txt pyproject.toml
    find src binding -type f ! -path '*/__pycache__/*' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
  } | sha256sum | cut -d ' ' -f 1
}

# Builds the module from this checkout and installs it into the environment,
# unless the environment holds it built from these very sources: a record
# beside the environment's pyvenv.cfg keeps the digest of the sources and
# the module file that pip installed. The build runs without isolation, its
# requirements kept in the environment, so that a rebuild asks the package
# index for nothing that is installed already: offline, it works once one
# build has.
vesk_install_module() {
  local environment record digest recorded="" module=""
  local -a build_requirements=("scikit-build-core>=0.10")
  environment=$(dirname "$(dirname "$VESK_PYTHON")")
  record="$environment/vesk-module-sources"
  digest=$(vesk_module_sources_digest)
  if [ -f "$record" ]; then
    { IFS= read -r recorded && IFS= read -r module; } <"$record" || true
    # A module that pip (or anyone) wrote again since is no longer vouched for.
    if [ "$recorded" = "$digest" ] && [ -f "$module" ] && ! [ "$module" -nt "$record" ]; then
      return 0
    fi
  fi
  rm -f "$record"
  # What the pyproject.toml build asks for, CMake and Ninja only where the
  # system has none recent enough (the module needs CMake 3.26).
  vesk_cmake_recent "$(vesk_working_tool cmake || echo cmake)" 3.26 || build_requirements+=("cmake>=3.26")
  vesk_working_tool ninja >/dev/null || build_requirements+=(ninja)
  vesk_run "$VESK_PYTHON" -m pip install --quiet --disable-pip-version-check "${build_requirements[@]}"
  # pip prints nothing while it compiles, so say what the wait is for.
  vesk_say "building the module and installing it into $environment (pip compiles the C++ sources silently: about a minute on two cores the first time, then only what changed)"
  vesk_run "$VESK_PYTHON" -m pip install --quiet --disable-pip-version-check --no-build-isolation .
  # The module as imported from outside the checkout (-I: not from the
  # current directory).
  vesk_run "$VESK_PYTHON" -I -c 'import sys, _vesk_py
with open(sys.argv[1], "w") as record:
    record.write(sys.argv[2] + "\n" + _vesk_py.__file__ + "\n")' "$record" "$digest"
} >&2
