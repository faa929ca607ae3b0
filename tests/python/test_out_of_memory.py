"""Running out of memory: a call returns its result or raises, MemoryError
when memory ran out; it never ends the process, nor does the interpreter's
own want of memory become the panic exception."""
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
# The test module of CPython makes the allocation fail.
FAILING_ALLOCATION = """
import dataclasses

import _testcapi

import _vesk_py

@dataclasses.dataclass
class Record:
    identifier: str
    sequence: str

msa = [{"identifier": f"s{k}", "sequence": "ACGTTGCA"[k:] + "ACGTTGCA"[:k]} for k in range(6)]
calls = [
    (_vesk_py.vesk, ({"msa": msa, "n_bootstrap_samples": 3, "substitution_model": "PDiff", "num_threads": 2,
                      "return_distance_matrix": True, "return_average_distance": True}, [].append)),
    (_vesk_py.distance_matrix, ({"msa": msa, "substitution_model": "PDiff"},)),
    # Reading records of this kind makes Python objects.
    (_vesk_py.average_distance, ({"msa": [Record(**r) for r in msa], "substitution_model": "PDiff"},)),
]
for function, args in calls:
    outcomes = set()
    start = through = 0
    while through < 200:
        error = None
        _testcapi.set_nomemory(start, start + 1)
        try:
            function(*args)
        except BaseException as caught:
            error = caught
        finally:
            _testcapi.remove_mem_hooks()
        through = through + 1 if error is None else 0
        outcomes.add("result" if error is None else f"{type(error).__name__}: {error}")
        start += 1
    print(function.__name__, sorted(outcomes))
"""


def test_python_objects_that_cannot_be_made_give_memory_error():
    pytest.importorskip("_testcapi")
    child = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(FAILING_ALLOCATION)], capture_output=True, text=True, timeout=300
    )
    assert child.returncode == 0, child.stderr[-2000:]
    # No event is dropped for want of memory either: the call ends instead.
    assert "failed to serialize event" not in child.stderr
    assert child.stdout.splitlines() == [
        "vesk ['MemoryError: ', 'result']",
        "distance_matrix ['MemoryError: ', 'result']",
        "average_distance ['MemoryError: ', 'result']",
    ]
