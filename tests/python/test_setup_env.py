"""The set-up of the quick start's commands (docs/setup.md) builds the
module only when the environment does not hold it built from the sources as
they are: a rerun builds nothing, and a changed source, or a module file
written since, builds again."""
import os
import shutil
import stat
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).parents[2]

# Stands in for the environment's interpreter: logs how it was called,
# writes the module file of the test's own as pip's build would, and for
# the call that records the installed module writes the record itself.
STUB_PYTHON = """#!/bin/sh
echo "$*" >>"$STUB_LOG"
case "$*" in *--no-build-isolation*) touch "$STUB_MODULE" ;; esac
if [ "$1" = -I ]; then
  printf '%s\\n%s\\n' "$5" "$STUB_MODULE" >"$4"
fi
"""


@pytest.fixture
def checkout(tmp_path):
    """A copy of the set-up script with sources of its own and an environment
    whose interpreter is the stub."""
    (tmp_path / "tools").mkdir()
    shutil.copy(ROOT / "tools" / "setup_env.sh", tmp_path / "tools")
    for name in ("CMakeLists.txt", "pyproject.toml", "src/core.cpp", "binding/module.cpp"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(f"// {name}\n")
    python = tmp_path / "env" / "bin" / "python"
    python.parent.mkdir(parents=True)
    python.write_text(STUB_PYTHON)
    python.chmod(python.stat().st_mode | stat.S_IXUSR)
    module = tmp_path / "env" / "_vesk_py.abi3.so"
    module.write_text("")
    return tmp_path


def builds(checkout):
    """Runs the set-up's module install and counts the builds it started."""
    log = checkout / "log"
    log.write_text("")
    subprocess.run(
        ["bash", "-c", 'source tools/setup_env.sh && VESK_PYTHON="$PWD/env/bin/python" && vesk_install_module'],
        cwd=checkout,
        env={**os.environ, "STUB_LOG": str(log), "STUB_MODULE": str(checkout / "env" / "_vesk_py.abi3.so")},
        check=True,
        capture_output=True,
        timeout=60,
    )
    return sum("--no-build-isolation ." in line for line in log.read_text().splitlines())


def test_the_module_is_built_only_when_its_sources_or_the_installed_file_changed(checkout):
    assert builds(checkout) == 1
    assert builds(checkout) == 0
    (checkout / "binding" / "module.cpp").write_text("// changed\n")
    assert builds(checkout) == 1
    assert builds(checkout) == 0
    # A new file under src/ is a change of the sources too.
    (checkout / "src" / "more.hpp").write_text("")
    assert builds(checkout) == 1
    # A module that something else wrote after the record is not vouched for.
    later = time.time() + 5
    os.utime(checkout / "env" / "_vesk_py.abi3.so", (later, later))
    assert builds(checkout) == 1
    assert builds(checkout) == 0
    # Neither is a record that is gone.
    (checkout / "env" / "vesk-module-sources").unlink()
    assert builds(checkout) == 1
