# The set-up of run_example.sh, run_tests.sh and tools/, sourced from the
# clone's root: a thin layer over pip, CMake, Ninja and the shell, on their
# rules (a venv is not relocatable, Ninja rebuilds by modification time, CMake
# keeps its cache until a fresh configure). It writes to standard error alone.

vesk_say() { printf 'vesk set-up: %s\n' "$*" >&2; }
VESK_HOME=$(pwd -P)
VESK_JOB=""

# Ctrl-C, SIGTERM and SIGHUP end the command as they end a process (130, 143,
# 129), with what it started. A long step runs in a process group of its own,
# which the tools it starts share (Ninja passes a signal on to its compilers):
# a Ctrl-C at the terminal reaches the shell alone, so pip prints no
# traceback, and the trap sends SIGTERM to the group, KILL after 1.5 s, then
# ends the shell by the same signal. One ignored from the start stays so.
vesk_trap() { for vesk_signal in INT TERM HUP; do trap "vesk_stop $vesk_signal" "$vesk_signal"; done; }
vesk_stop() {
  local job=$VESK_JOB tick line
  trap '' INT TERM HUP             # a closing terminal sends SIGHUP more than once
  [ "$job" != starting ] || job=$! # the signal came between fork and assignment
  if [ -n "$job" ]; then
    kill -TERM -- "-$job" "$job" 2>/dev/null || true # the job too, if it has no group yet
    # Until the job is a zombie: the shell reaps it only once the trap is done.
    for tick in {1..15}; do
      { IFS= read -r line <"/proc/$job/stat"; } 2>/dev/null && [[ $line != *") Z "* ]] && sleep 0.1 || break
    done
    [ "$tick" -lt 15 ] || kill -KILL -- "-$job" 2>/dev/null || true
  fi
  trap - "$1"
  kill -s "$1" "$$"
}
vesk_run() {
  local status=0
  vesk_trap
  VESK_JOB=starting
  setsid "$@" &
  VESK_JOB=$!
  wait "$VESK_JOB" || status=$?
  VESK_JOB=""
  trap - INT TERM HUP
  return "$status"
}

# One lock, flock on the clone's root folder (opened for reading, so that a
# read-only clone runs; it holds while build/ is removed): -s, shared, to use
# the environment and the build directories, to the command's end (an exec
# passes it on); -x, alone, to change them.
vesk_lock() {
  [ -n "${VESK_LOCK:-}" ] || exec {VESK_LOCK}<.
  flock -n "$1" "$VESK_LOCK" && return
  [ "$1" = -s ] && vesk_say "another run in this checkout is changing the environment or a build: waiting until it has done" ||
    vesk_say "other runs in this checkout are using the environment or a build: waiting until they have done, to change it"
  vesk_run flock "$1" "$VESK_LOCK"
}

# The sources under the folders and files given, one a line: what git lists
# (tracked, or untracked and not ignored) where this clone is a git work
# tree, else every file, but no hidden, editor (file~, #file#) or Python
# cache file. A link counts as the file it leads to, never as a folder.
vesk_sources() {
  local path top git=(git -c safe.directory='*')
  top=$("${git[@]}" rev-parse --show-toplevel 2>/dev/null) || true
  if [ "$top" = "$VESK_HOME" ]; then
    "${git[@]}" ls-files -z --cached --others --exclude-standard -- "$@"
  else
    find "$@" -print0 2>/dev/null || true
  fi | while IFS= read -r -d '' path; do
    case /$path in */.* | */__pycache__/* | *.pyc | *~ | */\#*\#) continue ;; esac
    [ ! -f "$path" ] || printf '%s\n' "$path"
  done | LC_ALL=C sort -u
}
vesk_digests() { vesk_sources "$@" | tr '\n' '\0' | xargs -0r sha256sum --; }

# The paths whose digests on standard input differ from those in file $1,
# after the place it was written in; fails where they cannot be compared (no
# file, a damaged one, another place, a source added or removed).
vesk_changed() {
  [ -s "$1" ] && VESK_HOME=$VESK_HOME awk '
    NR == FNR { if (FNR == 1 && $0 != ENVIRON["VESK_HOME"]) exit 1; if (FNR > 1) began[substr($0, 67)] = substr($0, 1, 64); next }
    !(substr($0, 67) in began) { exit 1 }
    began[substr($0, 67)] != substr($0, 1, 64) { print substr($0, 67) }
    { delete began[substr($0, 67)] }
    END { for (path in began) exit 1 }' "$1" -
}

# Readies build directory $1 for the sources under the rest. Ninja sees a
# change by the modification time, which cp -p and touch -r set back: a source
# changed since the last build began gets the current time; a CMake or
# pyproject file, a fresh configure too. A source added or removed (a new
# header may shadow one the depfiles name) or an unreadable list: a build anew.
vesk_begin_build() {
  local folder=$1 digests changed
  shift
  digests=$(vesk_digests "$@")
  if ! changed=$(vesk_changed "$folder/vesk-sources" <<<"$digests"); then
    [ ! -e "$folder" ] || vesk_say "$folder was built from other files or in another place: building it anew"
    rm -rf "$folder"
  elif [ -n "$changed" ]; then
    tr '\n' '\0' <<<"$changed" | xargs -0 touch -c --
    if grep -qE '(^|/)CMakeLists\.txt$|\.cmake$|^pyproject\.toml$' <<<"$changed"; then
      vesk_say "the build files of $folder changed: configuring it afresh"
      rm -f "$folder/CMakeCache.txt"
    fi
  fi
  VESK_BEGAN=$(date +%s.%N) # after those touches
  VESK_BEGAN_WITH=$(vesk_digests "$@")
  mkdir -p "$folder"
  printf '%s\n%s\n' "$VESK_HOME" "$VESK_BEGAN_WITH" >"$folder/vesk-sources"
}

# After the build in $1: fails when a source was written while it ran (its
# change time, which no program sets back, or its digest): the build may have
# compiled another version, even one written back, so the file gets the
# current modification time for the next build.
vesk_end_build() {
  local folder=$1 written
  shift
  written=$(vesk_sources "$@" | tr '\n' '\0' | xargs -0r sh -c 'find -L "$@" -maxdepth 0 -newerct "$0"' "@$VESK_BEGAN")
  [ -z "$written" ] && [ "$(vesk_digests "$@")" = "$VESK_BEGAN_WITH" ] && return
  [ -z "$written" ] || tr '\n' '\0' <<<"$written" | xargs -0 touch -c --
  written=${written//$'\n'/, }
  vesk_say "${written:-a source} changed during the build of $folder: the next run compiles what uses it again"
  return 1
}

VESK_MODULE_SOURCES=(CMakeLists.txt pyproject.toml src binding)

# Whether the environment holds the module built from the sources as they
# are: its record is the digest of their digests, then the module file's
# sha256sum line, by its path within the environment. Any other means build.
vesk_module_ready() {
  local record=$VESK_ENV/vesk-module digest
  [ -f "$record" ] && digest=$(vesk_digests "${VESK_MODULE_SOURCES[@]}" | sha256sum) &&
    [ "$(head -n 1 "$record")" = "$digest" ] &&
    (cd "$VESK_ENV" && tail -n +2 "$record" | sha256sum --check --status --strict 2>/dev/null)
}

# Whether every requirement given is installed at a version it allows, asked
# of pip's parser without starting pip.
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
vesk_install_requirements() {
  [ $# -eq 0 ] || vesk_requirements_met "$@" && return
  vesk_say "installing $* with pip from the package index (PyPI), which needs the network"
  vesk_run "$VESK_PYTHON" -m pip install --quiet --disable-pip-version-check "$@"
}

# Builds the module and installs it. pip builds without isolation, its build
# requirements kept in the environment, so that once one build has worked the
# next asks the package index for nothing.
vesk_install_module() {
  local module requirements=("scikit-build-core>=0.10")
  rm -f "$VESK_ENV/vesk-module"
  vesk_tool cmake 3.26 >/dev/null || requirements+=("cmake>=3.26")
  vesk_tool ninja >/dev/null || requirements+=(ninja)
  vesk_install_requirements "${requirements[@]}" || return
  vesk_begin_build build/module "${VESK_MODULE_SOURCES[@]}"
  vesk_say "building the module and installing it into $VESK_ENV (pip compiles the C++ sources silently: about a minute on two cores the first time, then only what changed)"
  vesk_run "$VESK_PYTHON" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    --config-settings=build-dir=build/module . || return
  # As imported from outside the clone (-I: not from the current folder).
  module=$("$VESK_PYTHON" -I -c 'import os, sys, _vesk_py; print(os.path.relpath(_vesk_py.__file__, sys.prefix))') || return
  vesk_end_build build/module "${VESK_MODULE_SOURCES[@]}" || return 0
  { sha256sum <<<"$VESK_BEGAN_WITH" && (cd "$VESK_ENV" && sha256sum -- "$module"); } >"$VESK_ENV/vesk-module.new"
  mv "$VESK_ENV/vesk-module.new" "$VESK_ENV/vesk-module"
}

# The first command of this name on PATH that runs (a pyenv shim may not);
# with a version, the first CMake that recent, the distribution's first.
vesk_tool() {
  local tool version
  while IFS= read -r tool; do
    version=$("$tool" --version 2>/dev/null) || continue
    version=$(sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p' <<<"$version")
    [ -z "${2:-}" ] || { [ -n "$version" ] && printf '%s\n' "$2" "$version" | sort -V -C; } || continue
    printf '%s\n' "$tool"
    return
  done < <([ -z "${2:-}" ] || echo "/usr/bin/$1"; type -ap "$1")
  return 1
}

# Which of "pip", "headers" (Python.h), "venv" (ensurepip and venv) and "3.10"
# the Python at $1 lacks, asked in one start of it.
vesk_python_lacks() {
  "$1" - "${@:2}" 2>/dev/null <<'EOF' || echo "${*:2}"
import importlib.util, os, sys, sysconfig
there = {"pip": lambda: importlib.util.find_spec("pip"), "3.10": lambda: sys.version_info >= (3, 10),
         "venv": lambda: importlib.util.find_spec("ensurepip") and importlib.util.find_spec("venv"),
         "headers": lambda: os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h"))}
print(*[name for name in sys.argv[1:] if not there[name]()])
EOF
}

# The distribution's package python3-$2 for the Python at $1 when it is the
# distribution's; for another Python it says $3 and fails.
vesk_python_package() {
  [ "$("$1" -c 'import sys; print(sys.base_prefix)' 2>/dev/null)" = /usr ] && echo "python3-$2" || { vesk_say "$3" && return 1; }
}

# The system packages the commands need, installed where the user may, or
# named with the command that installs them. VESK_BASE_PYTHON is set to the
# interpreter that makes the environment when it has none with pip.
vesk_check_packages() {
  local purpose=$1 python=$VESK_PYTHON lacks also="" how status=0
  local -a missing=() for_tests=() as_root=()
  VESK_BASE_PYTHON=""
  lacks=$([ ! -x "$python" ] || vesk_python_lacks "$python" pip headers)
  if [ ! -x "$python" ] || [[ $lacks == *pip* ]]; then
    [ -z "${VIRTUAL_ENV:-}" ] || { vesk_say "the active virtual environment $VIRTUAL_ENV has no pip: deactivate it or run '$python -m ensurepip', then run this command again" && return 1; }
    python=$(vesk_tool python3) || missing+=(python3 python3-venv python3-dev)
    VESK_BASE_PYTHON=${python:-python3}
    lacks=$([ -z "$python" ] || vesk_python_lacks "$python" 3.10 venv headers)
    [[ $lacks != *3.10* ]] || { vesk_say "the module needs Python 3.10 or later, and $python is $("$python" --version 2>&1): put a newer python3 first on PATH, then run this command again" && return 1; }
    [[ $lacks != *venv* ]] || missing+=("$(vesk_python_package "$python" venv "$python cannot create a virtual environment (no ensurepip): put another python3 first on PATH, then run this command again")") || return 1
  fi
  [[ $lacks != *headers* ]] || missing+=("$(vesk_python_package "$python" dev "the headers of $python (Python.h) are missing: install its development files, then run this command again")") || return 1
  vesk_tool g++ >/dev/null || missing+=(g++)
  # The core's tests build with the distribution's CMake (the core promises to
  # build with 3.20) and link its GoogleTest. The example looks for these too
  # once it lacks a package, so that a user who must ask root learns all at once.
  if [ "$purpose" = tests ] || [ ${#missing[@]} -gt 0 ]; then
    vesk_tool cmake 3.20 >/dev/null || for_tests+=(cmake)
    vesk_tool ninja >/dev/null || for_tests+=(ninja-build)
    [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || for_tests+=(libgtest-dev)
  fi
  [ "$purpose" != tests ] || { missing+=(${for_tests[@]+"${for_tests[@]}"}) && for_tests=(); }
  [ ${#missing[@]} -gt 0 ] || return 0
  [ ${#for_tests[@]} -eq 0 ] || also=", and for ./run_tests.sh also ${for_tests[*]}"
  how="apt-get install ${missing[*]} ${for_tests[*]}"
  how=${how% }
  if ! command -v apt-get >/dev/null; then
    vesk_say "missing system packages (Debian/Ubuntu names): ${missing[*]}$also; install them with the system's package manager, then run this command again"
    return 1
  elif [ "$(id -u)" != 0 ]; then
    if ! sudo -n true 2>/dev/null; then
      command -v sudo >/dev/null && how="with 'sudo $how'" || how="as root with '$how' (this system has no sudo)"
      vesk_say "missing system packages: ${missing[*]}$also; install them $how, then run this command again"
      return 1
    fi
    as_root=(sudo -n)
  fi
  vesk_say "installing the system packages ${missing[*]}"
  # Not a job: dpkg cut short would leave the system to mend, so a signal takes
  # effect once it has finished. A fresh image may have no package lists.
  local -a apt_get=(${as_root[@]+"${as_root[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300)
  vesk_trap
  "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}" ||
    { "${apt_get[@]}" update && "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"; } || status=$?
  trap - INT TERM HUP
  return "$status"
}

# Whether the environment has its interpreter, the requirements and the module.
vesk_ready() {
  [ -x "$VESK_PYTHON" ] && { [ ${#VESK_REQUIREMENTS[@]} -eq 0 ] || vesk_requirements_met "${VESK_REQUIREMENTS[@]}"; } &&
    { [ "$1" != module ] || vesk_module_ready; }
}

# The set-up, in the active virtual environment or the project's .venv/, made
# with the first python3 on PATH. Arguments: "example" or "tests", "module"
# for the module, and the requirements files. On return the lock is held
# shared, VESK_PYTHON is the environment's interpreter and, for "tests",
# VESK_CMAKE, VESK_CTEST and VESK_NINJA build the core.
vesk_setup() {
  local purpose=$1 module=$2
  shift 2
  VESK_REQUIREMENTS=()
  [ $# -eq 0 ] || mapfile -t VESK_REQUIREMENTS < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$@")
  VESK_ENV=${VIRTUAL_ENV:-$PWD/.venv}
  VESK_PYTHON=$VESK_ENV/bin/python
  if [ -n "${VIRTUAL_ENV:-}" ] && [ ! -x "$VESK_PYTHON" ]; then
    vesk_say "the active virtual environment $VIRTUAL_ENV has no interpreter (it was moved or removed): run 'deactivate', then run this command again"
    return 1
  fi
  vesk_lock -s
  if [ "$purpose" = tests ] || ! vesk_ready "$module"; then
    vesk_check_packages "$purpose" || return
  fi
  if ! vesk_ready "$module"; then
    vesk_lock -x
    # Unless another run made it meanwhile; --clear: one without pip is remade.
    if [ -n "${VESK_BASE_PYTHON:-}" ] && [ -n "$(vesk_python_lacks "$VESK_PYTHON" pip)" ]; then
      vesk_say "creating the virtual environment .venv with $VESK_BASE_PYTHON"
      vesk_run "$VESK_BASE_PYTHON" -m venv --clear .venv || return
    fi
    vesk_install_requirements ${VESK_REQUIREMENTS[@]+"${VESK_REQUIREMENTS[@]}"} || return
    [ "$module" != module ] || vesk_module_ready || vesk_install_module || return
    vesk_lock -s
  fi
  if [ "$purpose" = tests ]; then
    VESK_CMAKE=$(vesk_tool cmake 3.20)
    VESK_CTEST="$(dirname "$VESK_CMAKE")/ctest"
    VESK_NINJA=$(vesk_tool ninja)
  fi
} >&2
