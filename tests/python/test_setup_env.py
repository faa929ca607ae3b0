"""The commands' set-up (tools/setup_env.sh, tools/sources.py) on a checkout
of its own whose environment's interpreter is a stub, and whose module is
built by Ninja from a build file made as CMake would make it: the module is
built only when the environment does not hold it built from exactly the
sources as they are, and then from exactly those; what counts as a source;
runs on one checkout take turns; a signal ends the set-up with everything it
started; a moved environment names its new place; the tools' reports."""
import contextlib
import fcntl
import os
import re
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
NINJA = shutil.which("ninja")

pytestmark = pytest.mark.skipif(NINJA is None, reason="the stub's build runs Ninja, and none is on PATH")

# Stands in for the environment's interpreter. tools/sources.py and the
# set-up's other Python (run with -I -S) go to the real interpreter. pip's
# build of the module logs itself as "fresh" or "incremental" by whether the
# build directory holds a build file, runs STUB_BUILD, then makes the build
# file as CMake's configure would and runs Ninja: each .cpp under src/ and
# binding/ compiles into an object that is its text and that of the headers
# of its folder (named in its depfile, as a compiler names what it read),
# and the module is the objects and binding/exports.map (an input of the link
# beside the objects, as a linker script is). Each compile logs its source,
# and the link "module", into STUB_COMPILED. STUB_AFTER runs after Ninja,
# then the module is installed. The interpreter lacks nothing, and a
# requirement is met unless it is a line of the file STUB_UNMET that its pip
# has not installed yet (into STUB_INSTALLED).
STUB_PYTHON = r"""#!/bin/bash
configure() {
  local folder=build/module source header reads objects=""
  mkdir -p "$folder"
  printf 'CMAKE_MAKE_PROGRAM:FILEPATH=%s\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$STUB_NINJA" "$PWD" >"$folder/CMakeCache.txt"
  {
    printf 'rule cc\n  command = cat $reads >$out && echo "$out: $reads" >$out.d && echo $source >>%s\n' "$STUB_COMPILED"
    printf '  depfile = $out.d\n  deps = gcc\n'
    printf 'rule link\n  command = cat $in $map >$out && echo module >>%s\n' "$STUB_COMPILED"
    for source in $(find -L src binding -name '.*' -prune -o -name '*.cpp' -print | LC_ALL=C sort); do
      reads="$PWD/$source"
      for header in "$(dirname "$source")"/*.hpp; do [ ! -e "$header" ] || reads+=" $PWD/$header"; done
      printf 'build obj/%s.o: cc %s\n  source = %s\n  reads = %s\n' "$source" "$PWD/$source" "$source" "$reads"
      objects+=" obj/$source.o"
    done
    printf 'build module: link%s | %s\n  map = %s\n' "$objects" "$PWD/binding/exports.map" "$PWD/binding/exports.map"
  } >"$folder/build.ninja"
}
case "$*" in
"-I -S "*) exec "$STUB_REAL_PYTHON" "$@" ;;
*--no-build-isolation*)
  if [ -f build/module/build.ninja ]; then echo incremental; else echo fresh; fi >>"$STUB_LOG"
  eval "${STUB_BUILD:-}"
  configure
  "$STUB_NINJA" -C build/module >/dev/null || exit 1
  eval "${STUB_AFTER:-}"
  cp build/module/module "$STUB_MODULE"
  ;;
"-m pip install "*) printf '%s\n' "${@:6}" >>"$STUB_INSTALLED" ;;
"-I -c "*) printf '%s\n' "$STUB_MODULE" ;;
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
    "CMakeLists.txt": "# the project\n",
    "pyproject.toml": "# its package\n",
    "src/core.cpp": "// the core\n",
    "binding/module.cpp": "// the module\n",
    "binding/module.hpp": "// its header\n",
    "binding/exports.map": "# what it exports\n",
}


def write_stub(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(STUB_PYTHON)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.fixture
def checkout(tmp_path):
    """A copy of the set-up's scripts with sources of their own and an
    environment whose interpreter is the stub."""
    checkout = tmp_path / "checkout"
    (checkout / "tools").mkdir(parents=True)
    for script in ("setup_env.sh", "steps.sh", "build_dir.sh", "sources.py"):
        shutil.copy(ROOT / "tools" / script, checkout / "tools")
    for name, text in SOURCES.items():
        (checkout / name).parent.mkdir(parents=True, exist_ok=True)
        (checkout / name).write_text(text)
    write_stub(checkout / "env" / "bin" / "python")
    return checkout


def stub_env(checkout, **env):
    return {
        **os.environ,
        "VIRTUAL_ENV": str(checkout / "env"),
        "STUB_REAL_PYTHON": sys.executable,
        "STUB_NINJA": NINJA,
        "STUB_LOG": str(checkout / "log"),
        "STUB_COMPILED": str(checkout / "compiled"),
        "STUB_MODULE": str(checkout / "env" / "_vesk_py.abi3.so"),
        "STUB_UNMET": str(checkout / "unmet"),
        "STUB_INSTALLED": str(checkout / "installed"),
        **env,
    }


def set_up(checkout, command="vesk_install_module", env=None, **stub):
    """Starts the set-up's command in the checkout, with the environment's
    interpreter the stub and every signal at its default."""
    return subprocess.Popen(
        # As the commands source it.
        ["bash", "-c", f'set -euo pipefail; source tools/setup_env.sh; VESK_PYTHON="$PWD/env/bin/python"; {command}'],
        cwd=checkout,
        env=env or stub_env(checkout, **stub),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)],
    )


def expected_module(checkout):
    """The module as built from the sources as they are."""
    parts = []
    cpp_files = (path for folder in ("src", "binding") for path in (checkout / folder).rglob("*.cpp"))
    for source in sorted(path for path in cpp_files if ".hidden" not in path.parts):
        parts += [source, *sorted(source.parent.glob("*.hpp"))]
    return b"".join(path.read_bytes() for path in [*parts, checkout / "binding" / "exports.map"])


def builds(checkout, **stub):
    """Runs the module's install and lists the builds it started. Whenever
    the record vouches for the installed module, that module is the one the
    sources as they are make."""
    for log in ("log", "compiled"):
        (checkout / log).write_text("")
    process = set_up(checkout, **stub)
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 0, stderr
    if (checkout / "env" / "vesk-module-sources").exists():
        assert (checkout / "env" / "_vesk_py.abi3.so").read_bytes() == expected_module(checkout)
    return (checkout / "log").read_text().split()


def compiled(checkout):
    """What the last build compiled, and "module" when it linked."""
    return sorted((checkout / "compiled").read_text().split())


EVERYTHING = ["binding/module.cpp", "module", "src/core.cpp"]


def killed_build(checkout):
    """A module's install whose build is killed."""
    process = set_up(checkout, STUB_BUILD="kill -KILL $$")
    process.communicate(timeout=60)
    assert process.returncode != 0


def edit(path, text, keep_time=False):
    times = path.stat()
    path.write_text(text)
    if keep_time:
        os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


def test_the_module_is_built_only_when_its_sources_or_the_installed_file_changed(checkout):
    assert builds(checkout) == ["fresh"]
    assert builds(checkout) == []
    edit(checkout / "binding" / "module.cpp", "// changed\n")
    assert builds(checkout) == ["incremental"]
    assert builds(checkout) == []
    # A new file under src/ is a change of the sources too, one that the
    # build tool may not know of (a header that shadows another).
    (checkout / "src" / "more.hpp").write_text("")
    assert builds(checkout) == ["fresh"]
    # A module that something else wrote after the record is not vouched for.
    later = time.time() + 5
    os.utime(checkout / "env" / "_vesk_py.abi3.so", (later, later))
    assert builds(checkout) == ["incremental"]
    assert builds(checkout) == []
    # Neither is a record that is gone.
    (checkout / "env" / "vesk-module-sources").unlink()
    assert builds(checkout) == ["incremental"]


def hold_lock(checkout, how):
    """Takes the environment's lock as another run of the checkout would:
    on its root folder."""
    folder = os.open(checkout, os.O_RDONLY)
    fcntl.flock(folder, how)
    return folder


def test_pip_runs_only_for_requirements_not_met(checkout):
    (checkout / "requirements.txt").write_text("# what the tests need\npytest>=7\npydantic>=2,<3\n")
    (checkout / "unmet").write_text("pydantic>=2,<3\n")

    def run(command, timeout=60):
        process = set_up(checkout, command=command)
        _, stderr = process.communicate(timeout=timeout)
        assert process.returncode == 0, stderr

    run('vesk_setup example "" requirements.txt')
    # pip was handed both, once. A run that finds them met changes nothing:
    # it only shares the environment, so another run that uses it meanwhile
    # does not hold it up, and it starts no pip.
    lock = hold_lock(checkout, fcntl.LOCK_SH)
    try:
        run('vesk_setup example "" requirements.txt', timeout=30)
    finally:
        os.close(lock)
    run("vesk_install_requirements 'pytest>=7' 'pydantic>=2,<3'")
    assert (checkout / "installed").read_text().split() == ["pytest>=7", "pydantic>=2,<3"]


def old_file(path):
    path.write_text("// unpacked\n")
    os.utime(path, (OLD, OLD))


def linked_header(checkout):
    """binding/linked.hpp, a symbolic link to a file outside the sources."""
    target = checkout.parent / "elsewhere.hpp"
    target.write_text("// first\n")
    (checkout / "binding" / "linked.hpp").symlink_to(target)
    return target


# How sources can change between two set-ups, and what the build that
# follows makes: what was built from a changed source is made again, whether
# or not the build tool sees the change by its modification time; a source
# added or removed builds the directory anew, since the build tool may not
# know of it. A change of a CMake file is read by CMake's configure, which
# the build runs every time.
@pytest.mark.parametrize(
    "prepare, change, expected, made",
    [
        (None, lambda c: edit(c / "src" / "core.cpp", "// edited\n"), "incremental", ["module", "src/core.cpp"]),
        (None, lambda c: edit(c / "src" / "core.cpp", "// kept\n", True), "incremental", ["module", "src/core.cpp"]),
        (
            None,
            lambda c: edit(c / "binding" / "module.hpp", "// kept\n", True),
            "incremental",
            ["binding/module.cpp", "module"],
        ),
        (None, lambda c: edit(c / "binding" / "exports.map", "# kept\n", True), "incremental", ["module"]),
        (None, lambda c: edit(c / "CMakeLists.txt", "# kept\n", True), "incremental", []),
        (None, lambda c: old_file(c / "src" / "unpacked.hpp"), "fresh", EVERYTHING),
        (None, lambda c: (c / "binding" / "module.hpp").unlink(), "fresh", EVERYTHING),
        (
            linked_header,
            lambda c: edit(c.parent / "elsewhere.hpp", "// second\n"),
            "incremental",
            ["binding/module.cpp", "module"],
        ),
        (
            linked_header,
            lambda c: edit(c.parent / "elsewhere.hpp", "// kept\n", True),
            "incremental",
            ["binding/module.cpp", "module"],
        ),
    ],
    ids=[
        "newer-time",
        "time-kept",
        "header-time-kept",
        "link-input-time-kept",
        "cmake-time-kept",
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


def test_a_build_cut_short_goes_on_only_from_the_sources_it_began_with(checkout):
    builds(checkout)
    edit(checkout / "src" / "core.cpp", "// edited\n")
    killed_build(checkout)
    assert builds(checkout) == ["incremental"]
    edit(checkout / "src" / "core.cpp", "// edited again\n")
    killed_build(checkout)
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
    assert not (checkout / "env" / "vesk-module-sources").exists()
    assert builds(checkout) == ["incremental"]
    assert compiled(checkout) == ["module", "src/core.cpp"]
    assert builds(checkout) == []


@pytest.mark.parametrize("how", [os.rename, lambda old, new: shutil.copytree(old, new, symlinks=True)], ids=["move", "copy"])
def test_a_moved_or_copied_checkout_keeps_its_module_and_builds_anew_after_a_change(checkout, how):
    builds(checkout)
    moved = checkout.parent / "moved"
    how(checkout, moved)
    assert builds(moved) == []
    edit(moved / "src" / "core.cpp", "// edited\n")
    # The build directory was made in another place.
    assert builds(moved) == ["fresh"]


def in_git(checkout):
    subprocess.run(["git", "init", "-q"], cwd=checkout, check=True)
    subprocess.run(["git", "add", "-A"], cwd=checkout, check=True)


# What is no source, whether git lists the sources or the set-up finds them:
# hidden and editor files (swap, backup, autosave), Python's caches, and a
# symbolic link that leads round in a circle or to a folder it stands in,
# which is not followed. None makes a build, or fails the command.
@pytest.mark.parametrize("listing", [None, in_git], ids=["files", "git"])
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
    assert builds(checkout, command="vesk_setup example module") == []


def test_in_a_git_work_tree_the_sources_are_what_git_lists(checkout):
    """Tracked files and untracked ones that git does not ignore."""
    (checkout / ".gitignore").write_text("*.log\n")
    in_git(checkout)
    assert builds(checkout) == ["fresh"]
    (checkout / "src" / "notes.log").write_text("ignored\n")
    assert builds(checkout) == []
    (checkout / "src" / "new.hpp").write_text("// untracked\n")
    assert builds(checkout) == ["fresh"]


def test_an_unchanged_checkout_is_found_ready_without_reading_a_source(checkout, monkeypatch):
    """The check that every run makes compares identities; it reads a file
    only where an identity differs, and then finds it the same."""
    builds(checkout)
    monkeypatch.chdir(checkout)
    monkeypatch.syspath_prepend(str(checkout / "tools"))
    import sources

    read = []
    monkeypatch.setattr(sources, "digest", lambda path, digest=sources.digest: read.append(path) or digest(path))
    roots = ["CMakeLists.txt", "pyproject.toml", "src", "binding"]
    record = str(checkout / "env" / "vesk-module-sources")
    assert (sources.ready(record, roots), read) == (0, [])
    core = checkout / "src" / "core.cpp"
    os.utime(core, ns=(core.stat().st_atime_ns, core.stat().st_mtime_ns))  # the change time moves on
    assert (sources.ready(record, roots), read) == (0, ["src/core.cpp"])


def test_a_run_that_finds_everything_in_place_writes_nothing(checkout):
    """So that a read-only clone, once built, still runs its example: with
    the module up to date, not even build/ is made again."""
    builds(checkout)
    shutil.rmtree(checkout / "build")

    def state():
        return {
            path: (status.st_mtime_ns, status.st_ctime_ns)
            for path in checkout.rglob("*")
            if path.name not in ("log", "compiled")
            for status in [path.lstat()]
        }

    before = state()
    assert builds(checkout, command="vesk_setup example module") == []
    assert state() == before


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


SETUP = "vesk_setup example module"
WAITS_FOR_SETUP = "another run in this checkout is setting up the environment: waiting until it has"
WAITS_FOR_USERS = "waiting until the other runs in this checkout have done with the environment, to change it"


# Another run holds the environment's lock: one that changes the environment
# holds it alone, one that uses it (the example, the tests) shares it. A run
# waits, saying so, where the two would break each other, and only there.
# The lock stays while build/ is removed.
@pytest.mark.parametrize(
    "held, up_to_date, remove_build, message, built",
    [
        (fcntl.LOCK_EX, True, False, WAITS_FOR_SETUP, []),
        (fcntl.LOCK_SH, True, False, None, []),
        (fcntl.LOCK_SH, False, False, WAITS_FOR_USERS, ["incremental"]),
        (fcntl.LOCK_SH, False, True, WAITS_FOR_USERS, ["fresh"]),
    ],
    ids=["setting-up", "in-use", "in-use-and-changed", "in-use-and-changed-without-build"],
)
def test_runs_on_one_checkout_take_turns(checkout, held, up_to_date, remove_build, message, built):
    builds(checkout, command=SETUP)
    if not up_to_date:
        edit(checkout / "src" / "core.cpp", "// edited\n")
    (checkout / "log").write_text("")
    lock = hold_lock(checkout, held)
    try:
        if remove_build:
            shutil.rmtree(checkout / "build")
        process = set_up(checkout, command=SETUP)
        if message:
            wait_for_line(process, message)
            assert process.poll() is None
            fcntl.flock(lock, fcntl.LOCK_UN)
        process.communicate(timeout=30)
    finally:
        os.close(lock)
    assert process.returncode == 0
    assert (checkout / "log").read_text().split() == built


def gone(pid):
    """Whether the process has ended (a zombie that its new parent has not yet
    reaped has ended too)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@contextlib.contextmanager
def started_build(checkout, build, **options):
    """The set-up with a build that writes the pids it started to a file
    and then runs on; each of them is killed on leaving. Yields the process
    and the pids. The test waits for the set-up's shell alone, never for its
    pipes, which what is left of the build would hold open."""
    pids = checkout / "pids"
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


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_ends_the_set_up_by_that_signal_and_all_it_started(checkout, signum):
    # The build starts a child in a process group of its own, as Ninja
    # starts the compilers, and waits.
    with started_build(checkout, "set -m; sleep 600 & echo $$ $! >{pids}; wait") as (process, started):
        # Twice, as a closing terminal sends SIGHUP: the second must not cut
        # the ending short.
        process.send_signal(signum)
        time.sleep(0.02)
        process.send_signal(signum)
        assert process.wait(timeout=30) == -signum
        assert [pid for pid in started if not gone(pid)] == []
        assert not (checkout / "env" / "vesk-module-sources").exists()


def test_what_ignores_sigterm_is_killed_5_s_after_it_by_the_clock(checkout):
    """However long the scans of the processes take: the set-up's clock here
    reads a file, and counts how often it is read."""
    clock, reads = checkout / "clock", checkout / "reads"
    clock.write_text("1000000000000000\n")
    command = f'vesk_clock() {{ cat {clock}; echo >>{reads}; }}; vesk_install_module'
    with started_build(checkout, "trap '' TERM; echo $$ >{pids}; while :; do sleep 0.05; done", command=command) as (
        process,
        started,
    ):
        process.send_signal(signal.SIGTERM)
        # Many more scans than the 5 s would allow at their pace, and the
        # build still runs while the clock stands still.
        wait_for(lambda: process.poll() is not None or (reads.exists() and len(reads.read_text()) > 20), "clock reads")
        assert process.poll() is None and not gone(started[0])
        clock.write_text("1000000005000000\n")
        assert process.wait(timeout=30) == -signal.SIGTERM
        assert gone(started[0])


# .venv/ as a move leaves it: its activate scripts and the first line of its
# console scripts name where it was made; a program in it does too, and stays
# as it is. The set-up knows the old place from what it wrote down when it
# made the environment, or else from the activate script, whose line Python
# writes quoted or not by its version.
@pytest.mark.parametrize(
    "activate_line, written_down",
    [('VIRTUAL_ENV="{}"', False), ("VIRTUAL_ENV='{}'", False), ("VIRTUAL_ENV={}", False), (None, True)],
    ids=["double-quoted", "single-quoted", "unquoted", "written-down"],
)
def test_a_moved_environment_names_its_new_place(checkout, tmp_path, activate_line, written_down):
    old = tmp_path / "old"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", old / ".venv"], check=True)
    scripts = old / ".venv" / "bin"
    activate = scripts / "activate"
    if activate_line:
        place = re.escape(str(old / ".venv"))
        text, count = re.subn(
            rf"^(\s*(?:export )?)VIRTUAL_ENV=[\"']?{place}[\"']?$",
            lambda line: line[1] + activate_line.format(old / ".venv"),
            activate.read_text(),
            flags=re.MULTILINE,
        )
        assert count > 0
        activate.write_text(text)
    if written_down:
        (old / ".venv" / "vesk-location").write_text(f"{old / '.venv'}\n")
    (scripts / "python").unlink()
    write_stub(scripts / "python")
    (scripts / "tool").write_text(f"#!{scripts}/python\nprint('a console script')\n")
    program = f"\0\x7fELF {scripts}/python\0".encode()
    (scripts / "program").write_bytes(program)
    (old / ".venv").rename(checkout / ".venv")
    env = stub_env(checkout)
    del env["VIRTUAL_ENV"]

    def run():
        process = set_up(checkout, command='vesk_setup example ""', env=env)
        _, stderr = process.communicate(timeout=60)
        assert process.returncode == 0, stderr
        return stderr

    venv = Path(os.path.realpath(checkout)) / ".venv"
    assert f"the virtual environment .venv was made in {old}/.venv" in run()
    activated = subprocess.run(
        ["bash", "-c", '. .venv/bin/activate && printf %s "$VIRTUAL_ENV"'], cwd=checkout, capture_output=True, text=True
    )
    assert activated.stdout == str(venv)
    assert (checkout / ".venv" / "bin" / "tool").read_text().splitlines()[0] == f"#!{venv}/bin/python"
    assert (checkout / ".venv" / "bin" / "program").read_bytes() == program
    assert "made in" not in run()


def test_a_stale_active_environment_says_what_to_do(checkout, tmp_path):
    gone_env = tmp_path / "gone" / ".venv"
    process = set_up(checkout, command=SETUP, env=stub_env(checkout, VIRTUAL_ENV=str(gone_env)))
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 1
    assert stderr == (
        f"vesk set-up: the active virtual environment {gone_env} has no interpreter (it was moved or removed): "
        "run 'deactivate', then run this command again\n"
    )


# tools/check_format.sh with a clang-format of the test's own: one that
# cannot run, or fails on a file, is reported as that, with its error, and
# never as a file that does not match.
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
    checkout = tmp_path / "checkout"
    (checkout / "tools").mkdir(parents=True)
    (checkout / "src").mkdir()
    shutil.copy(ROOT / "tools" / "check_format.sh", checkout / "tools")
    (checkout / "tools" / "setup_env.sh").write_text(
        "vesk_say() { printf 'vesk set-up: %s\\n' \"$*\" >&2; }\nvesk_setup() { VESK_PYTHON=$PWD/env/bin/python; }\n"
    )
    for folder in ("binding", "tests", "bench"):
        (checkout / folder).mkdir()
    (checkout / "src" / "core.cpp").write_text("// the core\n")
    tool = checkout / "env" / "bin" / "clang-format"
    tool.parent.mkdir(parents=True)
    tool.write_text(clang_format)
    tool.chmod(0o755)
    run = subprocess.run(["bash", "tools/check_format.sh"], cwd=checkout, capture_output=True, text=True, timeout=60)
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
