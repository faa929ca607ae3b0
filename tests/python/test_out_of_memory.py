"""Running out of memory: a call returns its result or raises, MemoryError
when memory ran out; it never ends the process, nor does the interpreter's
own want of memory become the panic exception."""
import dataclasses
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
# The test module of CPython makes the allocation fail. The child runs the
# starts of one call from the one given, and prints each start before it
# tries it and its outcome after.
FAILING_ALLOCATION = """
import dataclasses
import sys

import _testcapi

import _vesk_py

@dataclasses.dataclass
class Record:
    identifier: str
    sequence: str

msa = [{"identifier": f"s{k}", "sequence": "ACGTTGCA"[k:] + "ACGTTGCA"[:k]} for k in range(6)]
calls = {
    "vesk": (_vesk_py.vesk, ({"msa": msa, "n_bootstrap_samples": 3, "substitution_model": "PDiff",
                              "num_threads": 2, "return_distance_matrix": True, "return_average_distance": True},
                             [].append)),
    "distance_matrix": (_vesk_py.distance_matrix, ({"msa": msa, "substitution_model": "PDiff"},)),
    # Reading records of this kind makes Python objects.
    "average_distance": (_vesk_py.average_distance,
                         ({"msa": [Record(**r) for r in msa], "substitution_model": "PDiff"},)),
}
function, args = calls[sys.argv[1]]
start, through = int(sys.argv[2]), int(sys.argv[3])
while through < 200:
    print("start", start, flush=True)
    error = None
    _testcapi.set_nomemory(start, start + 1)
    try:
        function(*args)
    except BaseException as caught:
        error = caught
    finally:
        _testcapi.remove_mem_hooks()
    through = through + 1 if error is None else 0
    print("outcome", "result" if error is None else f"{type(error).__name__}: {error}", flush=True)
    start += 1
"""

# The same reading of dataclass records by the interpreter alone, without the
# module: 3.12 and 3.13 crash in dataclasses.fields, called by asdict, once
# one of their own allocations has failed there.
INTERPRETER_ALONE = """
import dataclasses

import _testcapi

@dataclasses.dataclass
class Record:
    identifier: str
    sequence: str

records = [Record(f"s{k}", "ACGTTGCA") for k in range(6)]
for start in range(400):
    _testcapi.set_nomemory(start, start + 1)
    try:
        for record in records:
            dataclasses.is_dataclass(record)
            dataclasses.asdict(record)
    except MemoryError:
        pass
    finally:
        _testcapi.remove_mem_hooks()
"""


def crashed_in(child):
    """The innermost Python frame of a child that faulthandler saw crash, or
    None when the child did not crash."""
    if child.returncode >= 0:
        return None
    frames = [line.strip() for line in child.stderr.splitlines() if line.strip().startswith("File ")]
    return frames[0] if frames else "no Python frame"


def run_child(code, *args):
    return subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=300,
    )


def test_python_objects_that_cannot_be_made_give_memory_error():
    """A start that crashes the interpreter in its own code is left out, and
    the sweep goes on from the next start in a new child, but only where the
    interpreter alone crashes on the same reading work: any other crash
    fails the test."""
    pytest.importorskip("_testcapi")
    dataclasses_code = f'File "{dataclasses.__file__}"'
    alone = crashed_in(run_child(INTERPRETER_ALONE))
    interpreter_crashes = alone is not None and alone.startswith(dataclasses_code)
    outcomes = {}
    for name in ("vesk", "distance_matrix", "average_distance"):
        outcomes[name] = set()
        start = through = 0
        while through < 200:
            child = run_child(FAILING_ALLOCATION, name, start, through)
            # No event is dropped for want of memory either: the call ends instead.
            assert "failed to serialize event" not in child.stderr
            for line in child.stdout.splitlines():
                kind, _, value = line.partition(" ")
                if kind == "start":
                    start = int(value)
                else:
                    outcomes[name].add(value)
                    through = through + 1 if value == "result" else 0
                    start += 1
            if child.returncode == 0:
                break
            crash = crashed_in(child)
            assert interpreter_crashes and crash and crash.startswith(dataclasses_code), child.stderr[-2000:]
            start += 1
    assert {name: sorted(seen) for name, seen in outcomes.items()} == {
        "vesk": ["MemoryError: ", "result"],
        "distance_matrix": ["MemoryError: ", "result"],
        "average_distance": ["MemoryError: ", "result"],
    }
