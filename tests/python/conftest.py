"""Shared fixtures: small alignments, configuration builders, the panic
exception class, and a runner for code that must start in a fresh process."""
import os
import subprocess
import sys
import textwrap

import pytest

# The module is imported only inside the helpers that call it, so that the
# tests that never load it (the set-up script's) run without a build.


def records(*pairs):
    return [{"identifier": identifier, "sequence": sequence} for identifier, sequence in pairs]


# Two DNA records one difference apart out of four sites: PDiff 0.25.
DNA = records(("a", "ACGT"), ("b", "ACGA"))


def dist_config(**fields):
    return {"msa": DNA, "substitution_model": "PDiff", **fields}


def vesk_config(**fields):
    return {"msa": DNA, "n_bootstrap_samples": 0, "substitution_model": "PDiff", **fields}


def read_failure(config, function=None):
    """The ValueError text of a configuration that function
    (distance_matrix when none is given) cannot read."""
    if function is None:
        import _vesk_py

        function = _vesk_py.distance_matrix
    with pytest.raises(ValueError) as caught:
        function(config)
    return str(caught.value)


@pytest.fixture(scope="session")
def panic_exception():
    """The module's panic exception class, as a call that panics raises it."""
    import _vesk_py

    try:
        _vesk_py.distance_matrix(b"no reader takes bytes")
    except BaseException as stop:  # noqa: B036 - the class is what we want
        return type(stop)
    raise AssertionError("a bytes configuration did not panic")


def run_python(code, env=None):
    """Runs code in a fresh interpreter (for process-wide state: the first
    panic, the stack-size setting, resource limits)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        timeout=300,
    )
