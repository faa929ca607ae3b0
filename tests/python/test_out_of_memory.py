"""Running out of memory: a call returns its result or raises, MemoryError
when memory ran out; it never ends the process, nor does the interpreter's
own want of memory become the panic exception."""
import subprocess
import sys
import textwrap

import pytest

# One allocation of the interpreter's fails, the start-th of the call, for
# every start in turn until the call has gone through often enough in a row.
# The test module of CPython makes the allocation fail.
FAILING_ALLOCATION = """
import _testcapi

import _vesk_py

msa = [{"identifier": f"s{k}", "sequence": "ACGTTGCA"[k:] + "ACGTTGCA"[:k]} for k in range(6)]
calls = [
    (_vesk_py.vesk, ({"msa": msa, "n_bootstrap_samples": 3, "substitution_model": "PDiff", "num_threads": 2,
                      "return_distance_matrix": True, "return_average_distance": True}, [].append)),
    (_vesk_py.distance_matrix, ({"msa": msa, "substitution_model": "PDiff"},)),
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
    assert child.stdout.splitlines() == [
        "vesk ['MemoryError: ', 'result']",
        "distance_matrix ['MemoryError: ', 'result']",
    ]
