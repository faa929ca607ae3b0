# The set-up of the commands that build and run this checkout (run_example.sh,
# run_tests.sh, tools/), sourced from the repository root. All it runs or
# says goes to standard error: standard output is the commands' own.

source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"
source "$(dirname "${BASH_SOURCE[0]}")/build_dir.sh"

# The first command of this name on PATH that runs (a pyenv shim is on PATH
# even where the selected Python has no such tool). With a version, the
# first CMake of at least that version, the distribution's first: the core
# promises to build with it.
vesk_tool() {
  local tool version
  while IFS= read -r tool; do
    version=$("$tool" --version 2>/dev/null) || continue
    if [ -n "${2:-}" ]; then
      version=$(sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p' <<<"$version")
      [ -n "$version" ] && printf '%s\n' "$2" "$version" | sort -V -C || continue
    fi
    printf '%s\n' "$tool"
    return
  done < <([ -z "${2:-}" ] || echo "/usr/bin/$1"; type -ap "$1")
  return 1
}

# The distribution's package of that kind ("venv" or "dev") for the Python at
# $1, or nothing when that Python is not the distribution's.
vesk_python_package() {
  local version='import sys; print("%d.%d" % sys.version_info[:2])'
  [ "$("$1" -c 'import sys; print(sys.base_prefix)' 2>/dev/null)" = /usr ] || return 0
  if [ "$("$1" -c "$version")" = "$(/usr/bin/python3 -c "$version" 2>/dev/null)" ]; then
    printf 'python3-%s\n' "$2"
  else
    printf 'python%s-%s\n' "$("$1" -c "$version")" "$2"
  fi
}

# Which of these the Python at $1 lacks, asked in one start of it: "pip"
# (without which an environment is half made), "headers" (Python.h, which
# the module is compiled against), "venv" (ensurepip and venv, to make an
# environment) and "3.10".
vesk_python_lacks() {
  "$1" - "${@:2}" 2>/dev/null <<'EOF' || echo "${*:2}"
import importlib.util, os, sys, sysconfig
def venv():
    try:
        import ensurepip, venv
    except ImportError:
        return False
    return True
there = {"pip": lambda: importlib.util.find_spec("pip"), "venv": venv, "3.10": lambda: sys.version_info >= (3, 10),
         "headers": lambda: os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h"))}
print(*[name for name in sys.argv[1:] if not there[name]()])
EOF
}

# Whether the environment holds a distribution of every requirement given at
# a version it allows, asked of pip's parser without starting pip.
vesk_requirements_met() {
  "$VESK_PYTHON" - "$@" >/dev/null 2>&1 <<'EOF'
import sys
from importlib import metadata
from pip._vendor.packaging.requirements import Requirement
for requirement in map(Requirement, sys.argv[1:]):
    if requirement.marker is None or requirement.marker.evaluate():
        if not requirement.specifier.contains(metadata.version(requirement.name), prereleases=True):
            sys.exit(1)
EOF
}

# The system packages the commands need, installed or named. On return
# VESK_PYTHON is the environment's interpreter (still to be made when it is
# .venv/'s and VESK_BASE_PYTHON is set, the one that makes it).
vesk_check_packages() {
  local purpose=$1 python="" lacks="" package
  local -a missing=() for_tests=() as_root=()
  VESK_BASE_PYTHON=""
  VESK_PYTHON=${VIRTUAL_ENV:-$PWD/.venv}/bin/python
  [ -x "$VESK_PYTHON" ] && lacks=$(vesk_python_lacks "$VESK_PYTHON" pip headers)
  if [ -n "${VIRTUAL_ENV:-}" ] && [ ! -x "$VESK_PYTHON" ]; then
    vesk_say "the active virtual environment $VIRTUAL_ENV has no interpreter (it was moved or removed): run 'deactivate', then run this command again"
    return 1
  elif [ -n "${VIRTUAL_ENV:-}" ] && [[ $lacks == *pip* ]]; then
    vesk_say "the active virtual environment $VIRTUAL_ENV has no pip: deactivate it or run '$VESK_PYTHON -m ensurepip', then run this command again"
    return 1
  elif [ -x "$VESK_PYTHON" ] && [[ $lacks != *pip* ]]; then
    python=$VESK_PYTHON
  elif VESK_BASE_PYTHON=$(vesk_tool python3); then
    python=$VESK_BASE_PYTHON
    lacks=$(vesk_python_lacks "$python" 3.10 venv headers)
    if [[ $lacks == *3.10* ]]; then
      vesk_say "the module needs Python 3.10 or later, and $python is $("$python" --version 2>&1): put a newer python3 first on PATH, then run this command again"
      return 1
    elif [[ $lacks == *venv* ]]; then
      package=$(vesk_python_package "$python" venv)
      [ -n "$package" ] || { vesk_say "$python cannot create a virtual environment (no ensurepip): put another python3 first on PATH, then run this command again"; return 1; }
      missing+=("$package")
    fi
  else
    VESK_BASE_PYTHON=python3
    missing+=(python3 python3-venv python3-dev)
  fi
  if [[ $lacks == *headers* ]] && [ -n "$python" ]; then
    package=$(vesk_python_package "$python" dev)
    [ -n "$package" ] || { vesk_say "the headers of $python (Python.h) are missing: install its development files, then run this command again"; return 1; }
    missing+=("$package")
  fi
  vesk_tool g++ >/dev/null || missing+=(g++)
  # The core's tests build with the distribution's CMake (the core promises
  # to build with 3.20) and link its GoogleTest. The example looks for these
  # too once it lacks a package, so that a user who must ask root learns all
  # packages at once.
  if [ "$purpose" = tests ] || [ ${#missing[@]} -gt 0 ]; then
    vesk_tool cmake 3.20 >/dev/null || for_tests+=(cmake)
    vesk_tool ninja >/dev/null || for_tests+=(ninja-build)
    [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || for_tests+=(libgtest-dev)
  fi
  if [ "$purpose" = tests ]; then
    missing+=(${for_tests[@]+"${for_tests[@]}"})
    for_tests=()
  fi
  [ ${#missing[@]} -gt 0 ] || return 0

  local also="" all="${missing[*]} ${for_tests[*]}" how
  [ ${#for_tests[@]} -eq 0 ] || also=", and for ./run_tests.sh also ${for_tests[*]}"
  if ! command -v apt-get >/dev/null; then
    vesk_say "missing system packages (Debian/Ubuntu names): ${missing[*]}$also; install them with the system's package manager, then run this command again"
    return 1
  elif [ "$(id -u)" != 0 ]; then
    how="with 'sudo apt-get install ${all% }'"
    command -v sudo >/dev/null || how="as root with 'apt-get install ${all% }' (this system has no sudo)"
    sudo -n true 2>/dev/null || { vesk_say "missing system packages: ${missing[*]}$also; install them $how, then run this command again"; return 1; }
    as_root=(sudo -n)
  fi
  vesk_say "installing the system packages ${missing[*]}"
  # Not a job of its own: dpkg cut short would leave the system to mend.
  # A fresh image may have no package lists, or outdated ones.
  local -a apt_get=(${as_root[@]+"${as_root[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300)
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}" ||
    { "${apt_get[@]}" update && "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"; }
}

# Whether the environment holds the module built from exactly the sources
# as they are: a record beside its pyvenv.cfg keeps what they were and the
# module file installed (its path within the environment, which may move
# with the checkout), as the build left them.
vesk_module_ready() {
  vesk_sources ready "$(dirname "$(dirname "$VESK_PYTHON")")/vesk-module-sources" "${VESK_MODULE_SOURCES[@]}"
}

# Installs the requirements given with pip, unless they are met already.
vesk_install_requirements() {
  [ $# -eq 0 ] || vesk_requirements_met "$@" && return
  vesk_say "installing $* with pip from the package index (PyPI), which needs the network"
  vesk_run "$VESK_PYTHON" -m pip install --quiet --disable-pip-version-check "$@"
}

# Builds the module and installs it into the environment, unless it is
# there already. pip builds without isolation, its build requirements kept
# in the environment, so that a rebuild asks the package index for nothing:
# once one build has worked, the next works offline.
vesk_install_module() {
  local environment module
  local -a requirements=("scikit-build-core>=0.10")
  environment=$(dirname "$(dirname "$VESK_PYTHON")")
  vesk_module_ready && return
  rm -f "$environment/vesk-module-sources"
  # CMake and Ninja from pip only where the system has none recent enough
  # (the module needs CMake 3.26).
  vesk_tool cmake 3.26 >/dev/null || requirements+=("cmake>=3.26")
  vesk_tool ninja >/dev/null || requirements+=(ninja)
  vesk_install_requirements "${requirements[@]}" || return
  vesk_begin_build build/module "${VESK_MODULE_SOURCES[@]}" || return
  # pip prints nothing while it compiles, so say what the wait is for.
  vesk_say "building the module and installing it into $environment (pip compiles the C++ sources silently: about a minute on two cores the first time, then only what changed)"
  vesk_run "$VESK_PYTHON" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    --config-settings=build-dir=build/module . || return
  # The module as imported from outside the checkout (-I: not from the
  # current directory).
  module=$("$VESK_PYTHON" -I -c 'import _vesk_py; print(_vesk_py.__file__)') || return
  vesk_end_build build/module --record "$environment/vesk-module-sources" --module "$module" \
    "${VESK_MODULE_SOURCES[@]}" || return 0
}

# Where .venv/ was made: as the set-up wrote it down when it made it, or
# for an environment made otherwise as its activate script names it (quoted
# or not, by Python's version).
vesk_env_home() {
  local line
  if [ -f .venv/vesk-location ]; then
    cat .venv/vesk-location
  elif line=$(grep -m1 -E "^[[:space:]]*(export )?VIRTUAL_ENV=[\"'/]" .venv/bin/activate 2>/dev/null); then
    line=${line#*VIRTUAL_ENV=}
    line=${line#[\"\']}
    printf '%s\n' "${line%[\"\']}"
  fi
}

# Whether .venv/, there with pip, names another place than its own: in a
# moved or copied checkout its activate scripts, and the console scripts'
# first lines, name the place it was made in. (An environment that cannot
# be written, in a read-only clone, is left as it is: the commands do not
# need those scripts to run the example.)
vesk_env_moved() {
  local home
  [ -z "${VIRTUAL_ENV:-}" ] && [ -z "$VESK_BASE_PYTHON" ] && [ -w .venv/bin ] || return 1
  home=$(vesk_env_home)
  [ -n "$home" ] && [ "$home" != "$(pwd -P)/.venv" ]
}

# Makes the scripts of a moved .venv/ name its place: every mention of the
# old place in the text files of .venv/bin and in pyvenv.cfg.
vesk_move_env() {
  local home
  home=$(vesk_env_home)
  vesk_say "the virtual environment .venv was made in $home: making its scripts name $(pwd -P)/.venv"
  "$VESK_PYTHON" -I -S - "$home" "$(pwd -P)/.venv" <<'EOF'
import os, re, sys
old, new = map(os.fsencode, sys.argv[1:])
place = re.compile(re.escape(old) + rb"(?=[/\"'\s]|$)", re.MULTILINE)
scripts = os.path.join(new, b"bin")
for path in [*(os.path.join(scripts, name) for name in os.listdir(scripts)), os.path.join(new, b"pyvenv.cfg")]:
    if os.path.islink(path) or not os.path.isfile(path):
        continue
    with open(path, "rb") as file:
        text = file.read()
    moved = place.sub(lambda _: new, text)
    if moved != text and b"\0" not in text:  # a program (with NUL bytes) is left as it is
        with open(path + b".moving", "wb") as file:
            file.write(moved)
        os.chmod(path + b".moving", os.stat(path).st_mode)
        os.replace(path + b".moving", path)
EOF
  printf '%s/.venv\n' "$(pwd -P)" >.venv/vesk-location
}

# Whether .venv/ is still to be made: it was not there with pip when the
# packages were checked, and another run may have made it since.
vesk_env_to_make() { [ -n "$VESK_BASE_PYTHON" ] && [ -n "$(vesk_python_lacks "$VESK_PYTHON" pip)" ]; }

# The whole set-up. Arguments: "example" or "tests" (the system packages
# needed), "module" when the module is to be installed, and the requirements
# files. A run that finds all in place only shares the environment; one
# that must change it waits until it has it alone. For "tests", VESK_CMAKE,
# VESK_CTEST and VESK_NINJA are the tools that build the core on return.
vesk_setup() {
  local purpose=$1 module=$2
  local -a requirements=()
  shift 2
  [ $# -eq 0 ] || mapfile -t requirements < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$@")
  vesk_check_packages "$purpose" || return
  vesk_lock env -s "another run in this checkout is setting up the environment: waiting until it has"
  if vesk_env_to_make || vesk_env_moved ||
    { [ ${#requirements[@]} -gt 0 ] && ! vesk_requirements_met "${requirements[@]}"; } ||
    { [ "$module" = module ] && ! vesk_module_ready; }; then
    vesk_lock env -x "waiting until the other runs in this checkout have done with the environment, to change it"
    # --clear: a .venv left half made (without pip) is made anew.
    if vesk_env_to_make; then
      vesk_say "creating the virtual environment .venv with $VESK_BASE_PYTHON"
      vesk_run "$VESK_BASE_PYTHON" -m venv --clear .venv || return
      printf '%s/.venv\n' "$(pwd -P)" >.venv/vesk-location
    fi
    if vesk_env_moved; then vesk_move_env || return; fi
    vesk_install_requirements ${requirements[@]+"${requirements[@]}"} || return
    [ "$module" != module ] || vesk_install_module || return
    vesk_lock env -s ""
  fi
  if [ "$purpose" = tests ]; then
    VESK_CMAKE=$(vesk_tool cmake 3.20)
    VESK_CTEST="$(dirname "$VESK_CMAKE")/ctest"
    VESK_NINJA=$(vesk_tool ninja)
  fi
} >&2
