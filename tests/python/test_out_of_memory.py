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
# crashes gives "crash" for that start, and any crash fails the test. The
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

# From 3.12 on a generator expression whose generator cannot be allocated
# leaves the interpreter broken: the next run of that expression crashes
# the process (measured on 3.12.1 and 3.13.0 with tuple(f for f in
# d.values()) failing at its first allocation; 3.10.13 and 3.11.7 survive
# every start). dataclasses.asdict runs one, in dataclasses.fields, so
# there a crash would say nothing of the module. The module looks
# dataclasses.asdict up at each call; from 3.12 on it finds this stand-in,
# which builds the same dict in plain code. An allocation that fails in it
# raises MemoryError from asdict as one in the real asdict does, so the
# module's handling of a failed asdict is swept as well as every
# allocation the module makes itself.
if sys.version_info >= (3, 12):
    def plain_asdict(record):
        fields = {}
        for name in record.__dataclass_fields__:
            fields[name] = getattr(record, name)
        return fields

    dataclasses.asdict = plain_asdict

calls = {
    "vesk": lambda: _vesk_py.vesk(
        {"msa": msa, "n_bootstrap_samples": 3, "substitution_model": "PDiff", "num_threads": 2,
         "return_distance_matrix": True, "return_average_distance": True},
        [].append,
    ),
    "distance_matrix": lambda: _vesk_py.distance_matrix({"msa": msa, "substitution_model": "PDiff"}),
    # Reading records of this kind calls dataclasses.is_dataclass and asdict.
    "average_distance": lambda: _vesk_py.average_distance({"msa": records, "substitution_model": "PDiff"}),
}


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


print(sweep(calls[sys.argv[1]]))
"""


def test_python_objects_that_cannot_be_made_give_memory_error():
    """No start crashes, and every start ends with the result or MemoryError."""
    pytest.importorskip("_testcapi")

    def run(name):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(FAILING_ALLOCATION), name],
            capture_output=True,
            text=True,
            timeout=300,
        )

    names = ["vesk", "distance_matrix", "average_distance"]
    with ThreadPoolExecutor(len(names)) as pool:
        children = dict(zip(names, pool.map(run, names)))
    outcomes = {}
    for name, child in children.items():
        assert child.returncode == 0, child.stderr[-2000:]
        # No event is dropped for want of memory either: the call ends instead.
        assert "failed to serialize event" not in child.stderr
        outcomes[name] = ast.literal_eval(child.stdout)
    assert {name: sorted(seen) for name, seen in outcomes.items()} == {
        "vesk": ["MemoryError: ", "result"],
        "distance_matrix": ["MemoryError: ", "result"],
        "average_distance": ["MemoryError: ", "result"],
    }
