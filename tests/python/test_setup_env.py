"""The commands' set-up (tools/setup_env.sh, docs/setup.md) on a checkout of
its own whose environment's interpreter is a stub: the module is built only
when the environment does not hold it built from the sources as they are, a
build directory that cannot see a change is built anew, runs on one checkout
take turns, and a signal ends the set-up with everything it started."""
import contextlib
import fcntl
import os
import select
import shutil
import signal
import stat
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).parents[2]

# Stands in for the environment's interpreter. It logs its builds, each as
# "fresh" or "incremental" by whether the build directory still holds what
# the last build left there, writes the module file as pip's build would,
# and for the call that records the installed module writes the record
# itself. STUB_BUILD, when set, runs during the build. The interpreter lacks
# nothing, and a requirement is met unless it is a line of the file
# STUB_UNMET that its pip has not installed yet (into STUB_INSTALLED).
STUB_PYTHON = """#!/bin/bash
case "$*" in
*--no-build-isolation*)
  if [ -f build/module/object ]; then echo incremental; else echo fresh; fi >>"$STUB_LOG"
  eval "${STUB_BUILD:-}"
  mkdir -p build/module && touch build/module/object "$STUB_MODULE"
  ;;
"-m pip install "*) printf '%s\\n' "${@:6}" >>"$STUB_INSTALLED" ;;
-I*) printf '%s\\n%s\\n' "$5" "$(basename "$STUB_MODULE")" >"$4" ;;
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


@pytest.fixture
def checkout(tmp_path):
    """A copy of the set-up script with sources of its own and an environment
    whose interpreter is the stub."""
    checkout = tmp_path / "checkout"
    (checkout / "tools").mkdir(parents=True)
    for script in ("setup_env.sh", "steps.sh", "build_dir.sh"):
        shutil.copy(ROOT / "tools" / script, checkout / "tools")
    for name in ("CMakeLists.txt", "pyproject.toml", "src/core.cpp", "binding/module.cpp"):
        (checkout / name).parent.mkdir(parents=True, exist_ok=True)
        (checkout / name).write_text(f"// {name}\n")
    python = checkout / "env" / "bin" / "python"
    python.parent.mkdir(parents=True)
    python.write_text(STUB_PYTHON)
    python.chmod(python.stat().st_mode | stat.S_IXUSR)
    return checkout


def set_up(checkout, command="vesk_install_module", **env):
    """Starts the set-up's command in the checkout, with the environment's
    interpreter the stub and every signal at its default."""
    return subprocess.Popen(
        # As the commands source it.
        ["bash", "-c", f'set -euo pipefail; source tools/setup_env.sh; VESK_PYTHON="$PWD/env/bin/python"; {command}'],
        cwd=checkout,
        env={
            **os.environ,
            "VIRTUAL_ENV": str(checkout / "env"),
            "STUB_LOG": str(checkout / "log"),
            "STUB_MODULE": str(checkout / "env" / "_vesk_py.abi3.so"),
            "STUB_UNMET": str(checkout / "unmet"),
            "STUB_INSTALLED": str(checkout / "installed"),
            **env,
        },
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)],
    )


def builds(checkout, **env):
    """Runs the module's install and lists the builds it started."""
    log = checkout / "log"
    log.write_text("")
    process = set_up(checkout, **env)
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 0, stderr
    return log.read_text().split()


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
    # A new file under src/ is a change of the sources too.
    (checkout / "src" / "more.hpp").write_text("")
    assert builds(checkout) == ["incremental"]
    # A module that something else wrote after the record is not vouched for.
    later = time.time() + 5
    os.utime(checkout / "env" / "_vesk_py.abi3.so", (later, later))
    assert builds(checkout) == ["incremental"]
    assert builds(checkout) == []
    # Neither is a record that is gone.
    (checkout / "env" / "vesk-module-sources").unlink()
    assert builds(checkout) == ["incremental"]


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
    with open(checkout / "build" / "env.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_SH)
        run('vesk_setup example "" requirements.txt', timeout=30)
    run("vesk_install_requirements 'pytest>=7' 'pydantic>=2,<3'")
    assert (checkout / "installed").read_text().split() == ["pytest>=7", "pydantic>=2,<3"]


def old_file(path):
    path.write_text("// unpacked\n")
    os.utime(path, (OLD, OLD))


def linked_source(checkout):
    """binding/linked.hpp, a symbolic link to a file outside the sources."""
    target = checkout.parent / "elsewhere.hpp"
    target.write_text("// first\n")
    (checkout / "binding" / "linked.hpp").symlink_to(target)
    return target


# How sources can change between two set-ups, and the build that follows:
# incremental where the build tool sees the change by its modification time,
# fresh where it would not.
@pytest.mark.parametrize(
    "prepare, change, expected",
    [
        (None, lambda c: edit(c / "src" / "core.cpp", "// edited\n"), "incremental"),
        (None, lambda c: edit(c / "src" / "core.cpp", "// kept\n", keep_time=True), "fresh"),
        (None, lambda c: edit(c / "CMakeLists.txt", "# kept\n", keep_time=True), "fresh"),
        (None, lambda c: old_file(c / "src" / "unpacked.hpp"), "fresh"),
        (linked_source, lambda c: edit(c.parent / "elsewhere.hpp", "// second\n"), "incremental"),
        (linked_source, lambda c: edit(c.parent / "elsewhere.hpp", "// kept\n", keep_time=True), "fresh"),
    ],
    ids=["newer-time", "time-kept", "cmake-time-kept", "new-file-old-time", "behind-a-link", "behind-a-link-time-kept"],
)
def test_a_change_the_build_tool_cannot_see_builds_anew(checkout, prepare, change, expected):
    if prepare:
        prepare(checkout)
    assert builds(checkout) == ["fresh"]
    change(checkout)
    assert builds(checkout) == [expected]
    assert builds(checkout) == []


def test_a_build_cut_short_goes_on_only_from_the_sources_it_began_with(checkout):
    builds(checkout)
    edit(checkout / "src" / "core.cpp", "// edited\n")
    killed_build(checkout)
    assert builds(checkout) == ["incremental"]
    edit(checkout / "src" / "core.cpp", "// edited again\n")
    killed_build(checkout)
    edit(checkout / "src" / "core.cpp", "// and again\n")
    assert builds(checkout) == ["fresh"]


def test_sources_changed_during_the_build_are_built_again(checkout):
    """The environment is not vouched for, and the next build starts anew:
    what the first one compiled may mix the sources before and after the
    change."""
    core = checkout / "src" / "core.cpp"
    assert builds(checkout, STUB_BUILD=f"echo '// during' >{core}") == ["fresh"]
    assert not (checkout / "env" / "vesk-module-sources").exists()
    assert builds(checkout) == ["fresh"]
    assert builds(checkout) == []


def test_a_moved_checkout_keeps_its_module_and_builds_anew_after_a_change(checkout):
    builds(checkout)
    moved = checkout.parent / "moved"
    checkout.rename(moved)
    assert builds(moved) == []
    edit(moved / "src" / "core.cpp", "// edited\n")
    # The build directory was made in another place.
    assert builds(moved) == ["fresh"]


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
@pytest.mark.parametrize(
    "held, up_to_date, message, built",
    [
        (fcntl.LOCK_EX, True, WAITS_FOR_SETUP, []),
        (fcntl.LOCK_SH, True, None, []),
        (fcntl.LOCK_SH, False, WAITS_FOR_USERS, ["incremental"]),
    ],
    ids=["setting-up", "in-use", "in-use-and-changed"],
)
def test_runs_on_one_checkout_take_turns(checkout, held, up_to_date, message, built):
    builds(checkout, command=SETUP)
    if not up_to_date:
        edit(checkout / "src" / "core.cpp", "// edited\n")
    (checkout / "log").write_text("")
    with open(checkout / "build" / "env.lock", "a") as lock:
        fcntl.flock(lock, held)
        process = set_up(checkout, command=SETUP)
        if message:
            wait_for_line(process, message)
            assert process.poll() is None
            fcntl.flock(lock, fcntl.LOCK_UN)
        process.communicate(timeout=30)
    assert process.returncode == 0
    assert (checkout / "log").read_text().split() == built


def gone(pid):
    """Whether the process has ended (a zombie that its new parent has not yet
    reaped has ended too)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_ends_the_set_up_by_that_signal_and_all_it_started(checkout, signum):
    pids = checkout / "pids"
    # The build starts a child in a process group of its own, as Ninja
    # starts the compilers, and waits.
    process = set_up(checkout, STUB_BUILD=f"set -m; sleep 600 & echo $$ $! >{pids}; wait")
    wait_for(lambda: pids.exists() and pids.read_text().endswith("\n"), "build")
    started = [int(pid) for pid in pids.read_text().split()]
    try:
        # Twice, as a closing terminal sends SIGHUP: the second must not cut
        # the ending short.
        process.send_signal(signum)
        time.sleep(0.02)
        process.send_signal(signum)
        process.communicate(timeout=60)
        assert process.returncode == -signum
        assert [pid for pid in started if not gone(pid)] == []
        assert not (checkout / "env" / "vesk-module-sources").exists()
    finally:
        for pid in started:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
