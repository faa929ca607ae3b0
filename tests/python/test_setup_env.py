"""The commands' set-up (tools/setup_env.sh) on a checkout of its own whose
environment's interpreter is a stub, and whose module is built by Ninja from
a build file made as CMake would make it: the module is built only when the
environment does not hold it built from exactly the sources as they are, and
then from exactly those; what counts as a source; the system packages; runs
on one checkout take turns; a signal ends the set-up with everything it
started; moved, read-only and damaged state; the tools' reports."""
import contextlib
import fcntl
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).parents[2]
# The distribution's Ninja where there is one: a Ninja from pip may stand
# behind a launcher or two (a pyenv shim, a console script) that take longer
# to start than the stub's build takes.
NINJA = "/usr/bin/ninja" if os.access("/usr/bin/ninja", os.X_OK) else shutil.which("ninja")

pytestmark = pytest.mark.skipif(NINJA is None, reason="the stub's build runs Ninja, and none is on PATH")
needs_git = pytest.mark.skipif(shutil.which("git") is None, reason="git is not on PATH")

# Stands in for the environment's interpreter, and logs how it was called
# into STUB_CALLS. pip's build of the module logs itself into STUB_LOG as
# "fresh" (no build directory), "configured" (no CMake cache) or
# "incremental", runs STUB_BUILD, then configures as CMake would and runs
# Ninja. The configure keeps its cache as CMake does: the "option" lines of
# CMakeLists.txt as the first configure found them, written to the file
# "options" whenever they differ from it. Each .cpp under src/ and binding/
# compiles into an object that is its text and that of the headers of its
# folder (named in its depfile, as a compiler names what it read; paths are
# relative to the build directory, which Ninja reads without quoting), and the
# module is the objects, binding/exports.map and the options (inputs of the
# link beside the objects, as a linker script is). Each compile logs its
# source, and the link "module", into STUB_COMPILED. STUB_AFTER runs after
# Ninja, then the module is installed into the environment's lib/. The
# interpreter lacks nothing, and a requirement is met unless it is a line of
# the file STUB_UNMET that its pip has not installed yet (into
# STUB_INSTALLED).
STUB_PYTHON = r"""#!/bin/bash
printf '%s\n' "$*" >>"$STUB_CALLS"
configure() {
  local folder=build/module source header reads objects=""
  mkdir -p "$folder"
  [ -f "$folder/CMakeCache.txt" ] || grep '^option' CMakeLists.txt >"$folder/CMakeCache.txt" || true
  cmp -s "$folder/CMakeCache.txt" "$folder/options" || cp "$folder/CMakeCache.txt" "$folder/options"
  {
    printf 'rule cc\n  command = cat $reads >$out && echo "$out: $reads" >$out.d && echo $source >>"%s"\n' "$STUB_COMPILED"
    printf '  depfile = $out.d\n  deps = gcc\n'
    printf 'rule link\n  command = cat $in $map >$out && echo module >>"%s"\n' "$STUB_COMPILED"
    for source in $(find -L src binding -name '.*' -prune -o -name '*.cpp' -print | LC_ALL=C sort); do
      reads="../../$source"
      for header in "$(dirname "$source")"/*.hpp; do [ ! -e "$header" ] || reads+=" ../../$header"; done
      printf 'build obj/%s.o: cc ../../%s\n  source = %s\n  reads = %s\n' "$source" "$source" "$source" "$reads"
      objects+=" obj/$source.o"
    done
    printf 'build module: link%s | ../../binding/exports.map options\n  map = ../../binding/exports.map options\n' "$objects"
  } >"$folder/build.ninja"
}
case "$*" in
*--no-build-isolation*)
  if [ ! -f build/module/build.ninja ]; then
    echo fresh
  elif [ ! -f build/module/CMakeCache.txt ]; then
    echo configured
  else
    echo incremental
  fi >>"$STUB_LOG"
  eval "${STUB_BUILD:-}"
  configure
  "$STUB_NINJA" -C build/module >/dev/null || exit 1
  eval "${STUB_AFTER:-}"
  mkdir -p "$(dirname "$0")/../lib"
  cp build/module/module "$(dirname "$0")/../lib/_vesk_py.abi3.so"
  ;;
"-m pip install "*) printf '%s\n' "${@:6}" >>"$STUB_INSTALLED" ;;
"-I -c "*) echo lib/_vesk_py.abi3.so ;;
"-m venv --clear .venv") mkdir -p .venv/bin && cp "$0" .venv/bin/python ;;
"- pip"* | "- 3.10"*) ;;
"- "*)
  for requirement in "${@:2}"; do
    if grep -qxF -- "$requirement" "$STUB_UNMET" 2>/dev/null && ! grep -qxF -- "$requirement" "$STUB_INSTALLED" 2>/dev/null; then
      exit 1
    fi
  done
  ;;
esac
exit 0
"""

OLD = 1_000_000_000  # a modification time long before any build
SOURCES = {
    "CMakeLists.txt": "option=OFF\n",
    "pyproject.toml": "# its package\n",
    "src/core.cpp": "// the core\n",
    "src/CMakeLists.txt": "# the core's targets\n",
    "binding/module.cpp": "// the module\n",
    "binding/module.hpp": "// its header\n",
    "binding/exports.map": "# what it exports\n",
}
SETUP = "vesk_setup example module"


def write_stub(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(STUB_PYTHON)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.fixture
def checkout(tmp_path):
    """A copy of the set-up's script with sources of its own and an
    environment whose interpreter is the stub. The module's build finds a
    CMake recent enough, and that Ninja, first on PATH."""
    tools = tmp_path / "tools"
    tools.mkdir()
    (tools / "ninja").symlink_to(NINJA)
    (tools / "cmake").write_text("#!/bin/sh\necho 'cmake version 3.26.0'\n")
    (tools / "cmake").chmod(0o755)
    checkout = tmp_path / "checkout"
    (checkout / "tools").mkdir(parents=True)
    shutil.copy(ROOT / "tools" / "setup_env.sh", checkout / "tools")
    for name, text in SOURCES.items():
        (checkout / name).parent.mkdir(parents=True, exist_ok=True)
        (checkout / name).write_text(text)
    write_stub(checkout / "env" / "bin" / "python")
    return checkout


def stub_env(checkout, **env):
    return {
        **os.environ,
        "PATH": f"{checkout.parent / 'tools'}:{os.environ['PATH']}",
        "VIRTUAL_ENV": str(checkout / "env"),
        "STUB_NINJA": NINJA,
        **{f"STUB_{name.upper()}": str(checkout.parent / name) for name in ("log", "compiled", "calls", "unmet", "installed")},
        **env,
    }


def set_up(checkout, command=SETUP, env=None, ignored=(), new_session=False, **stub):
    """Starts the set-up's command in the checkout, as the commands source it,
    with the environment's interpreter the stub and every signal at its
    default but those given as ignored."""
    return subprocess.Popen(
        ["bash", "-c", f"set -euo pipefail; source tools/setup_env.sh; {command}"],
        cwd=checkout,
        env=env or stub_env(checkout, **stub),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=new_session,
        preexec_fn=lambda: [
            signal.signal(s, signal.SIG_IGN if s in ignored else signal.SIG_DFL)
            for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
        ],
    )


def expected_module(checkout):
    """The module as built afresh from the sources as they are."""
    parts = []
    cpp_files = (path for folder in ("src", "binding") for path in (checkout / folder).rglob("*.cpp"))
    for source in sorted(path for path in cpp_files if ".hidden" not in path.parts):
        parts += [source, *sorted(source.parent.glob("*.hpp"))]
    options = "".join(line for line in (checkout / "CMakeLists.txt").read_text().splitlines(True) if line.startswith("option"))
    return b"".join(path.read_bytes() for path in [*parts, checkout / "binding" / "exports.map"]) + options.encode()


def record(checkout):
    return checkout / "env" / "vesk-module"


def logged(checkout, name):
    """The words of a stub's log."""
    return (checkout.parent / name).read_text().split() if (checkout.parent / name).exists() else []


def builds(checkout, command=SETUP, **stub):
    """Runs the set-up and lists the builds it started. Standard output is
    the commands' own: the set-up writes nothing there. Whenever the record
    vouches for the installed module, that module is the one the sources as
    they are make."""
    for log in ("log", "compiled", "calls"):
        (checkout.parent / log).write_text("")
    process = set_up(checkout, command, **stub)
    stdout, stderr = process.communicate(timeout=60)
    assert (process.returncode, stdout) == (0, ""), stderr
    if record(checkout).exists():
        assert (checkout / "env" / "lib" / "_vesk_py.abi3.so").read_bytes() == expected_module(checkout)
    return logged(checkout, "log")


def compiled(checkout):
    """What the last build compiled, and "module" when it linked."""
    return sorted(logged(checkout, "compiled"))


EVERYTHING = ["binding/module.cpp", "module", "src/core.cpp"]


def edit(path, text, keep_time=False):
    times = path.stat()
    path.write_text(text)
    if keep_time:
        os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


def test_an_up_to_date_checkout_builds_nothing_and_starts_no_interpreter(checkout):
    assert builds(checkout) == ["fresh"]
    assert builds(checkout) == []
    # Nothing that a Ctrl-C could interrupt with a traceback.
    assert logged(checkout, "calls") == []
    # A module that something else wrote after the record is not vouched for,
    # nor one whose record is gone.
    (checkout / "env" / "lib" / "_vesk_py.abi3.so").write_bytes(b"another build")
    assert builds(checkout) == ["incremental"]
    record(checkout).unlink()
    assert builds(checkout) == ["incremental"]
    assert compiled(checkout) == []


def test_pip_runs_only_for_requirements_not_met(checkout):
    (checkout / "requirements.txt").write_text("# what the tests need\npytest>=7\npydantic>=2,<3\n")
    (checkout.parent / "unmet").write_text("pydantic>=2,<3\n")
    for _ in range(2):
        builds(checkout, command='vesk_setup example "" requirements.txt')
    # pip was handed both, once, and a run that finds them met starts no pip.
    assert logged(checkout, "installed") == ["pytest>=7", "pydantic>=2,<3"]
    assert "pip" not in logged(checkout, "calls")  # the words of the last run's calls


def old_file(path):
    path.write_text("// unpacked\n")
    os.utime(path, (OLD, OLD))


def linked_header(checkout):
    """binding/linked.hpp, a symbolic link to a file outside the sources."""
    target = checkout.parent / "elsewhere.hpp"
    target.write_text("// first\n")
    (checkout / "binding" / "linked.hpp").symlink_to(target)


# How sources can change between two set-ups, and what the build that
# follows makes: what was built from a changed source is made again, whether
# or not Ninja sees the change by its modification time; a changed CMake or
# pyproject file configures afresh, so that no cached setting outlives it; a
# source added or removed builds the directory anew, since Ninja may not know
# of it.
@pytest.mark.parametrize(
    "prepare, change, expected, made",
    [
        (None, lambda c: edit(c / "src" / "core.cpp", "// edited\n"), "incremental", ["module", "src/core.cpp"]),
        (None, lambda c: edit(c / "src" / "core.cpp", "// kept\n", True), "incremental", ["module", "src/core.cpp"]),
        (None, lambda c: edit(c / "binding" / "module.hpp", "// kept\n", True), "incremental", ["binding/module.cpp", "module"]),
        (None, lambda c: edit(c / "binding" / "exports.map", "# kept\n", True), "incremental", ["module"]),
        (None, lambda c: edit(c / "CMakeLists.txt", "option=ON\n", True), "configured", ["module"]),
        (None, lambda c: edit(c / "src" / "CMakeLists.txt", "# kept\n", True), "configured", []),
        (None, lambda c: edit(c / "pyproject.toml", "# kept\n", True), "configured", []),
        (None, lambda c: old_file(c / "src" / "unpacked.hpp"), "fresh", EVERYTHING),
        (None, lambda c: (c / "binding" / "module.hpp").unlink(), "fresh", EVERYTHING),
        (linked_header, lambda c: edit(c.parent / "elsewhere.hpp", "// second\n"), "incremental", ["binding/module.cpp", "module"]),
        (linked_header, lambda c: edit(c.parent / "elsewhere.hpp", "// kept\n", True), "incremental", ["binding/module.cpp", "module"]),
    ],
    ids=[
        "newer-time",
        "time-kept",
        "header-time-kept",
        "link-input-time-kept",
        "cmake-option-time-kept",
        "cmake-file-below-time-kept",
        "pyproject-time-kept",
        "new-file-old-time",
        "file-removed",
        "behind-a-link",
        "behind-a-link-time-kept",
    ],
)
def test_what_was_built_from_a_changed_source_is_made_again(checkout, prepare, change, expected, made):
    if prepare:
        prepare(checkout)
    assert builds(checkout) == ["fresh"]
    change(checkout)
    assert builds(checkout) == [expected]
    assert compiled(checkout) == made
    assert builds(checkout) == []


def test_a_cmake_setting_does_not_outlive_the_change_that_set_it(checkout):
    """An option turned on and back off, both with the file's time kept."""
    builds(checkout)
    edit(checkout / "CMakeLists.txt", "option=ON\n", True)
    builds(checkout)
    edit(checkout / "CMakeLists.txt", "option=OFF\n", True)
    assert builds(checkout) == ["configured"]
    assert (checkout / "env" / "lib" / "_vesk_py.abi3.so").read_bytes().endswith(b"option=OFF\n")


def test_a_build_cut_short_goes_on_only_from_the_sources_it_began_with(checkout):
    def killed_build():
        process = set_up(checkout, STUB_BUILD="kill -KILL $$")
        process.communicate(timeout=60)
        assert process.returncode != 0
        assert not record(checkout).exists()

    builds(checkout)
    edit(checkout / "src" / "core.cpp", "// edited\n")
    killed_build()
    assert builds(checkout) == ["incremental"]
    edit(checkout / "src" / "core.cpp", "// edited again\n")
    killed_build()
    edit(checkout / "src" / "core.cpp", "// and again\n", keep_time=True)
    assert builds(checkout) == ["incremental"]
    assert compiled(checkout) == ["module", "src/core.cpp"]


# A source written while the build runs leaves the module unvouched for,
# even when its contents and modification time come back before the build
# ends (a `git stash` and its `pop`): the build may have compiled either. The
# next run makes again what was built from it.
@pytest.mark.parametrize(
    "during, after",
    [
        ("echo '// during' >{core}", ""),
        ("cp -p {original} {core}", "cp -p {edited} {core}"),
    ],
    ids=["written", "written-and-put-back"],
)
def test_a_source_written_during_the_build_is_compiled_again(checkout, during, after):
    core = checkout / "src" / "core.cpp"
    original, edited = checkout.parent / "original", checkout.parent / "edited"
    shutil.copy2(core, original)
    assert builds(checkout) == ["fresh"]
    edit(core, "// with the change\n")
    shutil.copy2(core, edited)
    paths = {"core": core, "original": original, "edited": edited}
    process = set_up(checkout, STUB_BUILD=during.format(**paths), STUB_AFTER=after.format(**paths))
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 0, stderr
    assert "src/core.cpp changed during the build of build/module" in stderr
    assert not record(checkout).exists()
    assert builds(checkout) == ["incremental"]
    assert compiled(checkout) == ["module", "src/core.cpp"]
    assert builds(checkout) == []


@pytest.mark.parametrize(
    "how",
    [os.rename, lambda old, new: shutil.copytree(old, new, symlinks=True)],
    ids=["move", "copy"],
)
def test_a_moved_or_copied_checkout_keeps_its_module_and_builds_anew_after_a_change(checkout, how):
    builds(checkout)
    # A folder with a space in its name, whose path the scripts must quote.
    moved = checkout.parent / "moved here" / "checkout"
    moved.parent.mkdir()
    how(checkout, moved)
    env = stub_env(moved, PATH=stub_env(checkout)["PATH"])
    assert builds(moved, env=env) == []
    edit(moved / "src" / "core.cpp", "// edited\n")
    # The build directory was made in another place.
    assert builds(moved, env=env) == ["fresh"]


def in_git(checkout):
    subprocess.run(["git", "init", "-q"], cwd=checkout, check=True)
    subprocess.run(["git", "add", "-A"], cwd=checkout, check=True)


# What is no source, whether git lists the sources or the set-up finds them:
# hidden and editor files (swap, backup, autosave), Python's caches, and a
# symbolic link that leads round in a circle or to a folder it stands in,
# which is not followed. None makes a build, or fails the command.
@pytest.mark.parametrize("listing", [None, pytest.param(in_git, marks=needs_git)], ids=["files", "git"])
@pytest.mark.parametrize(
    "name, make",
    [
        ("src/.core.cpp.swp", Path.write_text),
        ("src/core.cpp~", Path.write_text),
        ("src/#core.cpp#", Path.write_text),
        ("binding/.hidden/module.cpp", Path.write_text),
        ("binding/__pycache__/gen.cpython-311.pyc", Path.write_text),
        ("src/self", lambda path, _: path.symlink_to("self")),
        ("src/loop", lambda path, _: path.symlink_to("..")),
    ],
    ids=["swap", "backup", "autosave", "hidden", "python-cache", "link-to-itself", "link-to-a-folder-around-it"],
)
def test_what_is_no_source_changes_nothing(checkout, listing, name, make):
    if listing:
        listing(checkout)
    assert builds(checkout) == ["fresh"]
    path = checkout / name
    path.parent.mkdir(parents=True, exist_ok=True)
    make(path, "// not a source\n")
    assert builds(checkout) == []


@needs_git
def test_in_a_git_work_tree_the_sources_are_what_git_lists(checkout):
    """Tracked files and untracked ones that git does not ignore."""
    (checkout / ".gitignore").write_text("*.log\n")
    in_git(checkout)
    assert builds(checkout) == ["fresh"]
    (checkout / "src" / "notes.log").write_text("ignored\n")
    assert builds(checkout) == []
    (checkout / "src" / "new.hpp").write_text("// untracked\n")
    assert builds(checkout) == ["fresh"]


def test_a_run_that_finds_everything_in_place_writes_nothing(checkout):
    """So that a read-only clone, once built, still runs its example: with
    the module up to date, not even build/ is made again."""
    builds(checkout)
    shutil.rmtree(checkout / "build")

    def state():
        return {
            path: (status.st_mtime_ns, status.st_ctime_ns)
            for path in checkout.rglob("*")
            for status in [path.lstat()]
        }

    before = state()
    assert builds(checkout) == []
    assert state() == before


# A record or build directory that cannot be read, or says something else
# than the set-up wrote, means "build", never a failure.
@pytest.mark.parametrize(
    "damage, expected",
    [
        (lambda c: record(c).write_text("{}\n"), "incremental"),
        (lambda c: record(c).write_bytes(record(c).read_bytes()[:70]), "incremental"),
        (lambda c: record(c).write_bytes(b"\xff\0"), "incremental"),
        (lambda c: (c / "build" / "module" / "vesk-sources").write_text("{}\n"), "fresh"),
        (lambda c: (c / "build" / "module" / "vesk-sources").write_text(""), "fresh"),
        (lambda c: (c / "build" / "module" / "vesk-sources").unlink(), "fresh"),
    ],
    ids=["record-replaced", "record-cut-short", "record-binary", "list-replaced", "list-empty", "list-gone"],
)
def test_damaged_state_means_build(checkout, damage, expected):
    builds(checkout)
    edit(checkout / "src" / "core.cpp", "// edited\n")
    damage(checkout)
    assert builds(checkout) == [expected]
    assert builds(checkout) == []


def test_a_stale_active_environment_says_what_to_do(checkout, tmp_path):
    gone_env = tmp_path / "gone" / ".venv"
    process = set_up(checkout, env=stub_env(checkout, VIRTUAL_ENV=str(gone_env)))
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 1
    assert stderr == (
        f"vesk set-up: the active virtual environment {gone_env} has no interpreter (it was moved or removed): "
        "run 'deactivate', then run this command again\n"
    )


def test_without_an_active_environment_the_project_one_is_made(checkout, tmp_path):
    """With the first python3 on PATH, here the stub."""
    base = tmp_path / "base" / "python3"
    write_stub(base)
    env = stub_env(checkout)
    env["PATH"] = f"{base.parent}:{env['PATH']}"
    del env["VIRTUAL_ENV"]
    assert builds(checkout, env=env) == ["fresh"]
    assert (checkout / ".venv" / "vesk-module").exists()
    assert builds(checkout, env=env) == []


# The system packages, on a system whose PATH holds only the tools the set-up
# runs besides them: no g++, no CMake or Ninja, and no python3 or the
# distribution's without venv and headers. Root installs them with apt-get,
# a user through sudo -n where it needs no password, and otherwise one line
# names all the packages and the command.
TOOLS = ["bash", "true", "cat", "dirname", "env", "grep", "sed", "sort", "tr", "xargs", "flock", "setsid", "head", "tail"]
APT = "apt-get -q -o DPkg::Lock::Timeout=300 install -y --no-install-recommends"


DISTRIBUTION_PYTHON = """case "$*" in
'- 3.10 venv headers') echo venv headers ;;
'-c import sys; print(sys.base_prefix)') echo /usr ;;
esac"""


@pytest.mark.parametrize(
    "purpose, uid, sudo, python3, apt, status, line",
    [
        ("tests", 0, None, False, True, 0, None),
        ("tests", 0, None, True, True, 0, None),
        ("tests", 1000, "ok", False, True, 0, None),
        ("example", 1000, "password", False, True, 1, "missing system packages: {example}, and for ./run_tests.sh also {tests}; "
         "install them with 'sudo apt-get install {example} {tests}', then run this command again"),
        ("tests", 1000, None, False, True, 1, "missing system packages: {example} {tests}; "
         "install them as root with 'apt-get install {example} {tests}' (this system has no sudo), then run this command again"),
        ("example", 0, None, False, False, 1, "missing system packages (Debian/Ubuntu names): {example}, and for ./run_tests.sh also "
         "{tests}; install them with the system's package manager, then run this command again"),
    ],
    ids=["root", "root-distribution-python", "sudo", "sudo-with-a-password", "no-sudo", "no-apt-get"],
)
def test_missing_system_packages_are_installed_or_named(checkout, tmp_path, purpose, uid, sudo, python3, apt, status, line):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in TOOLS:
        (bin_dir / tool).symlink_to(shutil.which(tool))

    def stub(name, text):
        (bin_dir / name).write_text(f"#!{shutil.which('bash')}\n{text}\n")
        (bin_dir / name).chmod(0o755)

    stub("id", f"echo {uid}")
    if apt:
        stub("apt-get", f'echo "apt-get $*" >>{tmp_path}/apt')
    if python3:
        stub("python3", DISTRIBUTION_PYTHON)
    if sudo:
        stub("sudo", f'[ "$1" = -n ] && shift; [ {sudo} = ok ] && exec "$@"; exit 1')
    # The distribution's CMake and GoogleTest are looked for where the
    # distribution installs them, whatever PATH holds.
    cmake = [] if Path("/usr/bin/cmake").exists() else ["cmake"]
    gtest = [] if any(Path(f"{root}/include/gtest/gtest.h").exists() for root in ("/usr", "/usr/local")) else ["libgtest-dev"]
    example = f"{'' if python3 else 'python3 '}python3-venv python3-dev g++"
    tests = " ".join([*cmake, "ninja-build", *gtest])
    env = {"PATH": str(bin_dir), "HOME": str(tmp_path)}
    process = set_up(checkout, command=f"VESK_PYTHON=$PWD/none; vesk_check_packages {purpose}", env=env)
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == status, stderr
    if line:
        assert stderr == f"vesk set-up: {line.format(example=example, tests=tests)}\n"
    else:
        assert (tmp_path / "apt").read_text() == f"{APT} {example} {tests}\n"


def hold_lock(checkout, how):
    """Takes the lock as another run of the checkout would: on its root."""
    folder = os.open(checkout, os.O_RDONLY)
    fcntl.flock(folder, how)
    return folder


def wait_for(predicate, what):
    deadline = time.monotonic() + 30
    while not predicate():
        assert time.monotonic() < deadline, f"no {what} after 30 s"
        time.sleep(0.02)


def wait_for_line(process, line):
    """Reads the process's standard error until that line comes."""
    seen = []
    while line not in seen:
        ready, _, _ = select.select([process.stderr], [], [], 30)
        assert ready, f"no line {line!r} after 30 s, only {seen}"
        text = process.stderr.readline()
        assert text, f"no line {line!r} before the end, only {seen}"
        seen.append(text.removeprefix("vesk set-up: ").rstrip("\n"))


WAITS_TO_USE = "another run in this checkout is changing the environment or a build: waiting until it has done"
WAITS_TO_CHANGE = "other runs in this checkout are using the environment or a build: waiting until they have done, to change it"


# Another run holds the lock: one that changes the environment holds it
# alone, one that uses it (the example, the tests) shares it. A run waits,
# saying so, where the two would break each other, and only there; then it
# goes on. The lock stays while build/ is removed.
@pytest.mark.parametrize(
    "held, up_to_date, remove_build, message, built",
    [
        (fcntl.LOCK_EX, True, False, WAITS_TO_USE, []),
        (fcntl.LOCK_SH, True, False, None, []),
        (fcntl.LOCK_SH, False, False, WAITS_TO_CHANGE, ["incremental"]),
        (fcntl.LOCK_SH, False, True, WAITS_TO_CHANGE, ["fresh"]),
    ],
    ids=["being-changed", "in-use", "in-use-and-changed", "in-use-and-changed-without-build"],
)
def test_runs_on_one_checkout_take_turns(checkout, held, up_to_date, remove_build, message, built):
    builds(checkout)
    if not up_to_date:
        edit(checkout / "src" / "core.cpp", "// edited\n")
    (checkout.parent / "log").write_text("")
    lock = hold_lock(checkout, held)
    try:
        if remove_build:
            shutil.rmtree(checkout / "build")
        process = set_up(checkout)
        if message:
            wait_for_line(process, message)
            assert process.poll() is None
            fcntl.flock(lock, fcntl.LOCK_UN)
        process.communicate(timeout=30)
    finally:
        os.close(lock)
    assert process.returncode == 0
    assert logged(checkout, "log") == built


def gone(pid):
    """Whether the process has ended (a zombie that its new parent has not yet
    reaped has ended too)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@contextlib.contextmanager
def started_build(checkout, build, **options):
    """The set-up with a build that writes the pids it started to a file and
    then runs on; each of them is killed on leaving. Yields the process and
    the pids. The test waits for the set-up's shell alone, never for its
    pipes, which what is left of the build would hold open."""
    pids = checkout.parent / "pids"
    process = set_up(checkout, STUB_BUILD=build.format(pids=pids), **options)
    started = []
    try:
        wait_for(lambda: pids.exists() and pids.read_text().endswith("\n"), "build")
        started = [int(pid) for pid in pids.read_text().split()]
        yield process, started
    finally:
        for pid in started:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        process.kill()
        process.wait()
        process.stdout.close()
        process.stderr.close()


# What a build step starts, as the set-up sees it: a child in the step's
# process group (a compiler driver), and one in a group of its own that the
# step ends when it is itself ended, as Ninja ends its compilers; a step that
# ignores SIGTERM is killed.
BUILDS = {
    "child": "sleep 600 & echo $$ $! >{pids}; wait",
    "own-group": "set -m; sleep 600 & trap 'kill -TERM -$!; wait; exit 143' TERM; echo $$ $! >{pids}; wait",
    "ignores-term": "trap '' TERM; echo $$ >{pids}; while :; do sleep 0.05; done",
}


SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


@pytest.mark.parametrize(
    "signum, build",
    [*((signum, BUILDS["own-group"]) for signum in SIGNALS), *((signal.SIGTERM, BUILDS[b]) for b in ("child", "ignores-term"))],
    ids=[*(f"{signum.name}-own-group" for signum in SIGNALS), "SIGTERM-child", "SIGTERM-ignores-term"],
)
def test_a_signal_ends_the_set_up_by_that_signal_and_all_it_started(checkout, signum, build):
    builds(checkout)
    edit(checkout / "src" / "core.cpp", "// edited\n")
    with started_build(checkout, build) as (process, started):
        # Twice, as a closing terminal sends SIGHUP: the second must not cut
        # the ending short.
        process.send_signal(signum)
        time.sleep(0.02)
        process.send_signal(signum)
        assert process.wait(timeout=30) == -signum
        assert [pid for pid in started if not gone(pid)] == []
        assert not record(checkout).exists()
    assert builds(checkout) == ["incremental"]
    assert compiled(checkout) == ["module", "src/core.cpp"]


def test_a_sigint_ignored_from_the_start_stays_ignored(checkout):
    """As in a background job of a shell without job control."""
    with started_build(checkout, "echo $$ >{pids}; sleep 0.5", ignored=(signal.SIGINT,)) as (process, _):
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=30) == 0
    assert record(checkout).exists()


@pytest.mark.parametrize("signum", SIGNALS, ids=lambda s: s.name)
def test_a_signal_during_the_up_to_date_check_ends_it_by_that_signal(checkout, signum):
    """At moments spread over the check, which shell commands make: each run
    either ends by the signal, saying nothing, or has finished."""
    builds(checkout)
    for tenths_of_ms in range(0, 400, 20):
        process = set_up(checkout, new_session=True)
        time.sleep(tenths_of_ms / 10_000)
        os.killpg(process.pid, signum)
        stdout, stderr = process.communicate(timeout=30)
        assert (process.returncode, stdout, stderr) in [(-signum, "", ""), (0, "", "")]


# tools/check_format.sh with a clang-format of the test's own, in a folder
# whose name has a space: one that cannot run, or fails on a file, is
# reported as that, with its error, and never as a file that does not match.
@pytest.mark.parametrize(
    "clang_format, status, message",
    [
        ("#!/bin/sh\ncat \"$1\"\n", 0, "all 1 C++ sources match .clang-format"),
        ("#!/bin/sh\n[ \"$1\" = --version ] || echo '// laid out'\n", 1, "these files do not match .clang-format"),
        ("#!/nowhere/python\n", 1, "clang-format cannot run"),
        ("#!/bin/sh\n[ \"$1\" = --version ] || { echo 'no such style' >&2; exit 1; }\n", 1,
         "clang-format failed on src/core.cpp: no such style"),
    ],
    ids=["matching", "differing", "cannot-run", "fails"],
)
def test_check_format_tells_a_finding_from_a_tool_that_fails(tmp_path, clang_format, status, message):
    checkout = tmp_path / "a space" / "checkout"
    (checkout / "tools").mkdir(parents=True)
    (checkout / "src").mkdir()
    shutil.copy(ROOT / "tools" / "check_format.sh", checkout / "tools")
    (checkout / "tools" / "setup_env.sh").write_text(
        "vesk_say() { printf 'vesk set-up: %s\\n' \"$*\" >&2; }\nvesk_setup() { VESK_PYTHON=$PWD/env/bin/python; }\n"
    )
    for folder in ("binding", "tests", "bench"):
        (checkout / folder).mkdir()
    (checkout / "src" / "core.cpp").write_text("// the core\n")
    # The environment's interpreter tells where its clang-format package
    # keeps the program.
    package = checkout / "env" / "clang_format"
    tool = package / "data" / "bin" / "clang-format"
    tool.parent.mkdir(parents=True)
    tool.write_text(clang_format)
    tool.chmod(0o755)
    (package / "__init__.py").write_text("")
    python = checkout / "env" / "bin" / "python"
    python.parent.mkdir()
    python.symlink_to(sys.executable)
    env = {**os.environ, "PYTHONPATH": str(checkout / "env")}
    run = subprocess.run(["bash", "tools/check_format.sh"], cwd=checkout, env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == status, run.stderr
    [line] = run.stderr.splitlines()
    assert line.startswith(f"vesk set-up: {message}")


CTEST_OUTPUT = """\
Test project /checkout/build/tests
      Start   1: Suite/Values.Case/0: # GetParam() = "a.b"
      Start   2: Suite.Fails
 1/3 Test   #1: Suite/Values.Case/0: # GetParam() = "a.b" .................   Passed    0.01 sec
 2/3 Test   #2: Suite.Fails ............................................***Failed    0.02 sec
core/suite_test.cpp:12: Failure
Expected equality of these values:
      Start   3: Suite.AlsoPasses
 3/3 Test   #3: Suite.AlsoPasses .......................................   Passed    0.01 sec

67% tests passed, 1 tests failed out of 3

Total Test time (real) =   0.05 sec

The following tests FAILED:
\t  2 - Suite.Fails (Failed)
"""


def test_the_core_tests_report_keeps_failures_and_the_summary_whole(tmp_path):
    """What CTest prints for passing tests becomes progress; the rest stands."""
    ctest = tmp_path / "ctest"
    ctest.write_text(f"#!/bin/sh\ncat <<'EOF'\n{CTEST_OUTPUT}EOF\nexit 8\n")
    ctest.chmod(0o755)
    run = subprocess.run([sys.executable, ROOT / "tools" / "ctest_report.py", ctest], capture_output=True, text=True)
    assert run.returncode == 8
    assert run.stdout.splitlines() == [
        "Test project /checkout/build/tests",
        "1 of 3 core tests run",
        "2/3 Suite.Fails: ***Failed (0.02 sec)",
        "core/suite_test.cpp:12: Failure",
        "Expected equality of these values:",
        "3 of 3 core tests run",
        "",
        "67% tests passed, 1 tests failed out of 3",
        "",
        "Total Test time (real) =   0.05 sec",
        "",
        "The following tests FAILED:",
        "\t  2 - Suite.Fails (Failed)",
    ]
