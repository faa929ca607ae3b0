"""Running out of memory: a call returns its result or raises, MemoryError
when memory ran out; it never ends the process, nor does the interpreter's
own want of memory become the panic exception."""
import ast
import re
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

# Under a limit on the process's address space, a bootstrapped call with a
# callback. The limit is set in the child, as so many KiB above the address
# space it uses once its alignment is built, so that the sweep does not
# depend on how large the interpreter is.
LIMITED = """
import random
import resource
import sys

import _vesk_py

rng = random.Random(3)
msa = [{"identifier": f"s{k}", "sequence": "".join(rng.choice("ACGT") for _ in range(4))} for k in range(1000)]
config = {"msa": msa, "n_bootstrap_samples": 4, "substitution_model": "PDiff", "num_threads": 2,
          "return_distance_matrix": True}
events = []

with open("/proc/self/status") as status:
    used_kib = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
limit = (used_kib + int(sys.argv[1])) * 1024
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    _vesk_py.vesk(config, events.append)
    print("result")
except BaseException as error:
    print(f"{type(error).__name__}: {error}")
"""

# From too little memory to start the threads, through a run that fails in
# its replicates, its main matrix or its result objects, to enough for all.
EXTRA_KIB = list(range(0, 64 * 1024, 3 * 1024)) + [128 * 1024, 256 * 1024]

OUTCOMES = [
    r"result",
    r"MemoryError:.*",
    # A pool thread that could not start.
    r"RuntimeError: \[AlgorithmFailure\] Vesk algorithm failure: .* \(os error \d+\)",
    # The bootstrap's feeder thread that could not start.
    r"PanicException: failed to spawn thread: .* \(os error \d+\)",
]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
def test_every_outcome_under_a_memory_limit_is_a_result_or_an_exception():
    def run(extra_kib):
        child = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(LIMITED), str(extra_kib)],
            capture_output=True,
            text=True,
            timeout=300,
        )
        return extra_kib, child.returncode, child.stdout.strip(), child.stderr[-300:]

    with ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(run, EXTRA_KIB))
    unexpected = [
        run for run in runs if run[1] != 0 or not any(re.fullmatch(outcome, run[2]) for outcome in OUTCOMES)
    ]
    assert unexpected == []
    seen = {run[2].split(":")[0] for run in runs}
    # The sweep reaches both ends: memory that runs out, and enough of it.
    assert {"result", "MemoryError"} <= seen


# One allocation of the interpreter's fails, the start-th of the call, for
# every start in turn until the call has gone through often enough in a row.
# The test module of CPython makes the allocation fail. Each start runs in a
# child forked from the same state, which then makes the call again, with
# every allocation granted, and collects garbage: what the failed call left
# behind must break neither the next call nor the collector. A child that
# crashes gives "crash" for that start.
#
# The same reading of dataclass records is swept as well by the interpreter
# alone, without the module, each start in a child the same way: 3.12 and
# 3.13 cannot survive some failing allocations in their own dataclasses
# code (a crash in dataclasses.fields, or later in the collector). The
# sweeps run side by side, each in a process of its own.
FAILING_ALLOCATION = """
import dataclasses
import gc
import os
import sys

import _testcapi

import _vesk_py

@dataclasses.dataclass
class Record:
    identifier: str
    sequence: str

msa = [{"identifier": f"s{k}", "sequence": "ACGTTGCA"[k:] + "ACGTTGCA"[:k]} for k in range(6)]
records = [Record(**r) for r in msa]
calls = {
    "vesk": lambda: _vesk_py.vesk(
        {"msa": msa, "n_bootstrap_samples": 3, "substitution_model": "PDiff", "num_threads": 2,
         "return_distance_matrix": True, "return_average_distance": True},
        [].append,
    ),
    "distance_matrix": lambda: _vesk_py.distance_matrix({"msa": msa, "substitution_model": "PDiff"}),
    # Reading records of this kind runs the interpreter's own dataclasses code.
    "average_distance": lambda: _vesk_py.average_distance({"msa": records, "substitution_model": "PDiff"}),
}


def read_records_alone():
    for record in records:
        dataclasses.is_dataclass(record)
        dataclasses.asdict(record)


def outcome(work, start):
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        # Nothing but os._exit ends the child: it must not go on with the
        # parent's loop.
        try:
            os.close(read)
            error = None
            _testcapi.set_nomemory(start, start + 1)
            try:
                work()
            except BaseException as caught:
                error = caught
            finally:
                _testcapi.remove_mem_hooks()
            work()
            gc.collect()
            os.write(write, ("result" if error is None else f"{type(error).__name__}: {error}").encode())
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        text = pipe.read().decode()
    _, status = os.waitpid(pid, 0)
    return text if os.WIFEXITED(status) and text else "crash"


def sweep(work):
    # How many starts gave each outcome; for "crash", which starts.
    outcomes = {}
    start = through = 0
    while through < 200:
        text = outcome(work, start)
        outcomes.setdefault(text, []).append(start)
        through = through + 1 if text == "result" else 0
        start += 1
    return {text: starts if text == "crash" else len(starts) for text, starts in outcomes.items()}


print(sweep({**calls, "interpreter alone": read_records_alone}[sys.argv[1]]))
"""


def test_python_objects_that_cannot_be_made_give_memory_error():
    """Starts whose child crashes are left out only for the call whose
    reading runs the interpreter's dataclasses code, and only where the
    interpreter alone crashes on that reading too: any other crash fails."""
    pytest.importorskip("_testcapi")

    def run(name):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(FAILING_ALLOCATION), name],
            capture_output=True,
            text=True,
            timeout=300,
        )

    names = ["vesk", "distance_matrix", "average_distance", "interpreter alone"]
    with ThreadPoolExecutor(len(names)) as pool:
        children = dict(zip(names, pool.map(run, names)))
    outcomes = {}
    for name, child in children.items():
        assert child.returncode == 0, child.stderr[-2000:]
        # No event is dropped for want of memory either: the call ends instead.
        assert "failed to serialize event" not in child.stderr
        outcomes[name] = ast.literal_eval(child.stdout)
    if "crash" in outcomes.pop("interpreter alone"):
        outcomes["average_distance"].pop("crash", None)
    assert {name: sorted(seen) for name, seen in outcomes.items()} == {
        "vesk": ["MemoryError: ", "result"],
        "distance_matrix": ["MemoryError: ", "result"],
        "average_distance": ["MemoryError: ", "result"],
    }
