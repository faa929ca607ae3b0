"""A call still running on a daemon thread when the interpreter exits: the
interpreter stops that thread when it next tries to take the interpreter
lock, and the process must still end cleanly."""
import subprocess
import sys
import textwrap

import pytest

# The main thread returns as soon as the callback gets an event of the given
# type. An
# object dropped while the interpreter tears its modules down sleeps,
# giving up the interpreter lock after the interpreter has begun to stop the
# other threads: the call's thread, back from its own sleep in the callback,
# is stopped while it tries to take the lock back.
CODE = """
import random
import sys
import threading
import time

import _vesk_py

class SlowTeardown:
    # The module's globals may be gone by then: the sleep is bound here.
    def __del__(self, sleep=time.sleep):
        sleep(0.2)

# Held by sys.modules alone, which the teardown empties first: the globals
# of this module stay alive for as long as the call's thread refers to them.
sys.modules["slow_teardown"] = SlowTeardown()
rng = random.Random(7)
msa = [{{"identifier": f"s{{k}}", "sequence": "".join(rng.choice("ACGT") for _ in range(300))}} for k in range(60)]
config = {{"msa": msa, "n_bootstrap_samples": {replicates}, "substitution_model": "PDiff", "num_threads": 2}}
started = threading.Event()

def on_event(event):
    if event["type"] == "{stop_at}":
        started.set()
    time.sleep({pause})

threading.Thread(target=lambda: _vesk_py.vesk(config, on_event=on_event), daemon=True).start()
started.wait()
"""

RUNS = 4


@pytest.mark.parametrize(
    "replicates, stop_at, pause",
    [
        # Stopped in a progress callback while the replicates still run: the
        # process ends while the stopped thread waits for them.
        (100000, "BootstrapProgress", 0.001),
        # Stopped in a progress callback of a short bootstrap: the replicates
        # end first, and the stopped thread unwinds the whole call.
        (8, "BootstrapProgress", 0.05),
        # Stopped in a callback of a run without bootstrap.
        (0, "MsaValidated", 0.05),
    ],
    ids=["replicates-running", "replicates-done", "no-bootstrap"],
)
def test_exit_while_a_call_runs_on_a_daemon_thread(replicates, stop_at, pause):
    code = textwrap.dedent(CODE.format(replicates=replicates, stop_at=stop_at, pause=pause))
    runs = [
        subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(RUNS)
    ]
    outcomes = []
    for run in runs:
        _, err = run.communicate(timeout=300)
        outcomes.append((run.returncode, err))
    assert outcomes == [(0, "")] * RUNS
