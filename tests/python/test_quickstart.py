"""The quick-start example as a user runs it: trees of the shipped DNA and
protein alignments with its defaults, and one line on standard error, never a
traceback, for a file it cannot use or an analysis that fails; Ctrl-C ends a
long run at once."""
import contextlib
import importlib.util
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import _vesk_py
from doc_pages import read_page

ROOT = Path(__file__).parents[2]
EXAMPLES = ROOT / "examples"
WOODMOUSE = EXAMPLES / "woodmouse.fasta"
CHLOROPLAST = EXAMPLES / "chloroplast.fasta"
KIMURA2P_ON_PROTEIN = "[IncompatibleModel] Substitution model Kimura2P is incompatible with Protein alphabet"
EXAMPLE_PAGE = ROOT / "docs" / "example.md"


def text_on_the_page(start):
    """The text block of the example's page that begins with start: the runs
    must print what the page shows."""
    texts = [block.code for block in read_page(EXAMPLE_PAGE)[0] if block.language == "text"]
    found = [text for text in texts if text.startswith(start)]
    assert len(found) == 1, f"{EXAMPLE_PAGE.name}: {len(found)} text blocks begin with {start!r}"
    return found[0]


# What the example writes on standard error without arguments.
DEFAULT_RUN = text_on_the_page("model: Kimura2P, for DNA\n")
[WOODMOUSE_NOTE] = [line for line in DEFAULT_RUN.splitlines() if line.startswith("note: ")]
# The page's error line names ALIGNMENT.fasta where the test has its own file.
ERROR_ON_THE_PAGE = "./run_example.sh: error: ALIGNMENT.fasta: "
TEXT_BEFORE_THE_FIRST_HEADER = text_on_the_page(ERROR_ON_THE_PAGE).removeprefix(ERROR_ON_THE_PAGE).removesuffix("\n")


def quickstart(*args, prog=None):
    """The example run directly, or, with prog, as a launcher that names
    itself prog in VESK_EXAMPLE_PROG starts it."""
    env = {name: value for name, value in os.environ.items() if name != "VESK_EXAMPLE_PROG"}
    if prog is not None:
        env["VESK_EXAMPLE_PROG"] = prog
    return subprocess.run(
        [sys.executable, str(EXAMPLES / "quickstart.py"), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )


def assert_tree_of(run, alignment):
    """A successful run printed one Newick line whose leaves are the file's
    records."""
    assert run.returncode == 0, run.stderr
    [newick] = run.stdout.splitlines()
    assert newick.endswith(";")
    names = [line[1:].split()[0] for line in alignment.read_text().splitlines() if line.startswith(">")]
    assert sorted(re.findall(r"[(,]([^(),:;]+)", newick)) == sorted(names)


def with_question_mark(path):
    """The wood mouse alignment with its first residue made '?', which turns
    the detected alphabet to Protein."""
    lines = WOODMOUSE.read_text().splitlines()
    lines[1] = "?" + lines[1][1:]
    path.write_text("\n".join(lines) + "\n")


def notes(run):
    return [line for line in run.stderr.splitlines() if line.startswith("note:")]


# The note on unknown residues counts them for the alphabet the run uses,
# detected also when a model is given.
@pytest.mark.parametrize(
    "args, alignment, first_line, alphabet, replicates, note",
    [
        ((), WOODMOUSE, "model: Kimura2P, for DNA\n", "DNA", 100, WOODMOUSE_NOTE),
        ((CHLOROPLAST,), CHLOROPLAST, "model: KimuraProtein, for Protein (Trico holds 'E'", "Protein", 100, None),
        (
            (WOODMOUSE, "--model", "Tamura", "--bootstrap", 0, "--threads", 1),
            WOODMOUSE,
            "model: Tamura\n",
            "DNA",
            0,
            WOODMOUSE_NOTE,
        ),
        # Read as protein, n is asparagine.
        (
            (WOODMOUSE, "--alphabet", "Protein", "--bootstrap", 0),
            WOODMOUSE,
            "model: KimuraProtein, for Protein\n",
            "Protein",
            0,
            None,
        ),
    ],
    ids=["woodmouse-by-default", "chloroplast", "options", "woodmouse-as-protein"],
)
def test_trees(args, alignment, first_line, alphabet, replicates, note):
    run = quickstart(*args)
    assert_tree_of(run, alignment)
    # The model was chosen for the alphabet the module then detected.
    assert run.stderr.startswith(first_line) and f"\nalphabet: {alphabet}\n" in run.stderr
    assert notes(run) == ([note] if note else [])
    if replicates:
        assert f"bootstrap {replicates}/{replicates}\n" in run.stderr
    else:
        assert "bootstrap" not in run.stderr and not re.search(r"\)\d", run.stdout)


def test_the_default_run_writes_what_the_page_shows():
    run = quickstart()
    assert_tree_of(run, WOODMOUSE)
    assert run.stderr == DEFAULT_RUN


def test_white_space_within_sequence_lines_is_dropped(tmp_path):
    """The wood mouse alignment with its sequence lines in groups of ten
    residues, set apart by each kind of ASCII white space, in CRLF lines:
    the same alignment to the module, so the same messages and tree."""
    separators = [" ", "\t", "\v", "\f", "\r", "  "]
    lines = []
    for line in WOODMOUSE.read_text().splitlines():
        if not line.startswith(">"):
            groups = [line[k : k + 10] for k in range(0, len(line), 10)]
            line = " " + "".join(group + separators[k % len(separators)] for k, group in enumerate(groups))
        lines.append(line + "\r\n")
    spaced = tmp_path / "spaced.fasta"
    spaced.write_text("".join(lines), newline="")
    run = quickstart(spaced, "--bootstrap", "0")
    assert_tree_of(run, WOODMOUSE)
    original = quickstart(WOODMOUSE, "--bootstrap", "0")
    assert (run.stdout, run.stderr) == (original.stdout, original.stderr)


def test_alphabet_dna_rescues_an_alignment_with_a_question_mark(tmp_path):
    alignment = tmp_path / "marked.fasta"
    with_question_mark(alignment)
    detected = quickstart(alignment, "--bootstrap", "0")
    assert detected.stderr.startswith("model: KimuraProtein, for Protein (No305 holds '?', no nucleotide code)\n")
    assert notes(detected) == [
        "note: 1 unknown residue (X, B, Z and other bytes than the twenty amino-acid letters) in 1 of 15 sequences "
        "is compared as one more state; replace it with '-' to leave it out of the comparison"
    ]
    run = quickstart(alignment, "--alphabet", "DNA", "--bootstrap", "0")
    assert_tree_of(run, alignment)
    assert run.stderr.startswith("model: Kimura2P, for DNA\n")
    # The '?' took the place of an n.
    assert notes(run) == [WOODMOUSE_NOTE]


@pytest.fixture(scope="module")
def example():
    """The example's functions, imported from its file."""
    module_spec = importlib.util.spec_from_file_location("quickstart", EXAMPLES / "quickstart.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


# Lower case folds, U is a nucleotide code; a non-ASCII letter never is, even
# one whose upper case is ASCII (long s).
@pytest.mark.parametrize("residue", ["u", "B", "-", "?", ".", " ", "X", "*", "\u017f", "\u00e9"])
def test_the_example_detects_the_alphabet_the_module_detects(example, residue):
    msa = [{"identifier": "a", "sequence": "acg" + residue}, {"identifier": "b", "sequence": "ACG" + residue}]
    events = []
    _vesk_py.vesk({"msa": msa, "n_bootstrap_samples": 0, "substitution_model": "PDiff"}, events.append)
    [detected] = [event["alphabet"] for event in events if event["type"] == "AlphabetDetected"]
    assert example.detect_alphabet(msa)[0] == detected


@pytest.mark.parametrize("alphabet", ["DNA", "Protein"])
def test_the_example_counts_the_residues_the_module_compares_as_unknown(example, alphabet):
    """Every ASCII character but the gap, and non-ASCII ones of two to four
    bytes, each against as many '?', which is unknown in both alphabets: a
    PDiff of 0 says that the module compares each of its bytes as unknown."""
    miscounted = {}
    for residue in [chr(code) for code in range(128) if chr(code) != "-"] + ["\u00e9", "\u20ac", "\U0001f9ec"]:
        size = len(residue.encode())
        msa = [{"identifier": "a", "sequence": residue}, {"identifier": "b", "sequence": "?" * size}]
        distance = _vesk_py.average_distance({"msa": msa, "substitution_model": "PDiff", "alphabet": alphabet})
        counted = example.unknown_residues(msa[:1], alphabet)
        if counted != ((size, 1) if distance == 0 else (0, 0)):
            miscounted[residue] = counted
    assert miscounted == {}


def write(content):
    return lambda path: path.write_bytes(content)


def unreadable(path):
    path.write_text(">a\nACGT\n")
    path.chmod(0)


@pytest.mark.parametrize(
    "make, problem",
    [
        pytest.param(lambda path: None, "no such file or directory", id="missing"),
        pytest.param(write(b"hello\n>a\nACGT\n"), TEXT_BEFORE_THE_FIRST_HEADER, id="text-first"),
        pytest.param(write(b""), "no records: the file is empty", id="empty"),
        pytest.param(write(b">a\nAC\xffGT\n"), "not UTF-8 text: byte 0xff on line 2", id="not-utf8"),
        pytest.param(write(b">a\nACGT\n> \nACGT\n"), "line 3: no name after '>'", id="no-name"),
        pytest.param(Path.mkdir, "is a directory", id="directory"),
        pytest.param(
            unreadable,
            "permission denied",
            id="unreadable",
            marks=pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file"),
        ),
    ],
)
def test_a_file_it_cannot_read_gives_one_line(tmp_path, make, problem):
    path = tmp_path / "input.fasta"
    make(path)
    run = quickstart(path)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == f"quickstart.py: error: {path}: {problem}\n"


@pytest.mark.parametrize(
    "make, args, message",
    [
        (None, (CHLOROPLAST, "--model", "Kimura2P"), KIMURA2P_ON_PROTEIN),
        (with_question_mark, ("--model", "Kimura2P"), KIMURA2P_ON_PROTEIN),
        (write(b">a\n>b\nACGT\n"), (), "[EmptySequence] Sequences must not be empty"),
    ],
    ids=["model-for-dna-on-protein", "question-mark-detected-as-protein", "record-without-sequence"],
)
def test_a_failed_analysis_ends_with_the_modules_message(tmp_path, make, args, message):
    path = tmp_path / "input.fasta"
    if make:
        make(path)
        args = (path, *args)
    run = quickstart(*args)
    assert (run.returncode, run.stdout) == (1, "")
    assert "Traceback" not in run.stderr
    assert run.stderr.splitlines()[-1] == f"quickstart.py: error: {args[0]}: {message}"


@pytest.fixture(scope="module")
def long_run_args(tmp_path_factory):
    """An alignment of 40 random sequences of 400 sites with replicates that
    take seconds to the first progress line (a tenth of them) and many more to
    the end."""
    rng = random.Random(1)
    ancestor = rng.choices("ACGT", k=400)
    path = tmp_path_factory.mktemp("long") / "random.fasta"
    with path.open("w") as alignment:
        for k in range(40):
            residues = (rng.choice("ACGT") if rng.random() < 0.2 else residue for residue in ancestor)
            alignment.write(f">s{k}\n{''.join(residues)}\n")
    return (path, "--bootstrap", 300_000)


@contextlib.contextmanager
def running_quickstart(args, launcher=()):
    """The example running with standard error in a pipe; killed on leaving,
    and after five minutes, so that no read of its output waits for ever."""
    process = subprocess.Popen(
        [*launcher, sys.executable, str(EXAMPLES / "quickstart.py"), *map(str, args)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    watchdog = threading.Timer(300, process.kill)
    watchdog.start()
    try:
        yield process
    finally:
        watchdog.cancel()
        process.kill()
        process.wait()
        process.stderr.close()


def next_progress_line(process):
    """Reads standard error up to the next bootstrap progress line."""
    read = []
    for line in process.stderr:
        read.append(line)
        if line.startswith("bootstrap "):
            return line
    raise AssertionError(f"no progress line, status {process.wait()}; standard error:\n{''.join(read)}")


# Starts a command with SIGINT's default disposition, as a terminal's
# foreground job has it, whatever this process was started with (a
# background job of a shell without job control ignores SIGINT, and so would
# its children).
DEFAULT_SIGINT = (
    sys.executable,
    "-c",
    "import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])",
)


def test_ctrl_c_ends_the_run_at_once(long_run_args):
    # The SIGINT arrives while the module computes replicates, holding the
    # interpreter lock.
    with running_quickstart(long_run_args, launcher=DEFAULT_SIGINT) as process:
        next_progress_line(process)
        process.send_signal(signal.SIGINT)
        try:
            _, rest = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            pytest.fail("still running two minutes after SIGINT")
        assert process.returncode == -signal.SIGINT, rest
        assert "Traceback" not in rest and "KeyboardInterrupt" not in rest


def test_a_sigint_ignored_from_the_start_stays_ignored(long_run_args):
    # As a shell without job control starts a background job.
    with running_quickstart(long_run_args, launcher=("sh", "-c", 'trap "" INT; exec "$@"', "sh")) as process:
        next_progress_line(process)
        process.send_signal(signal.SIGINT)
        # The run goes on to the next tenth of its replicates.
        next_progress_line(process)


def test_help_names_the_way_around_detection():
    run = quickstart("--help")
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.startswith("usage: quickstart.py") and "--alphabet DNA is given" in " ".join(run.stdout.split())


@pytest.mark.parametrize(
    "option, value, message",
    [
        ("--bootstrap", "-1", "argument --bootstrap: must be 0 or more, not -1"),
        ("--threads", "two", "argument --threads: not a whole number: 'two'"),
        ("--model", "Kimura", "argument --model: invalid choice: 'Kimura'"),
    ],
)
def test_a_wrong_option_is_a_usage_error(option, value, message):
    run = quickstart(option, value)
    assert (run.returncode, run.stdout) == (2, "")
    assert run.stderr.startswith("usage: quickstart.py")
    assert run.stderr.splitlines()[-1].startswith(f"quickstart.py: error: {message}")


# An empty name is no name: the example names its file, as run directly.
@pytest.mark.parametrize("prog, name", [("./run_example.sh", "./run_example.sh"), ("", "quickstart.py")])
def test_the_usage_and_error_lines_name_the_command_a_launcher_gives(tmp_path, prog, name):
    helped = quickstart("--help", prog=prog)
    assert helped.stdout.startswith(f"usage: {name} [-h]")
    wrong_option = quickstart("--threads", "two", prog=prog)
    assert wrong_option.stderr.startswith(f"usage: {name} [-h]")
    assert wrong_option.stderr.splitlines()[-1] == f"{name}: error: argument --threads: not a whole number: 'two'"
    missing = tmp_path / "missing.fasta"
    assert quickstart(missing, prog=prog).stderr == f"{name}: error: {missing}: no such file or directory\n"


def test_run_example_hands_its_arguments_to_the_example(tmp_path):
    """run_example.sh in a copy of the checkout whose set-up is a stub that
    takes this interpreter and builds nothing: the arguments reach the
    example, a relative path read from where the command was called, and the
    example names itself as the command was typed."""
    checkout = tmp_path / "checkout"
    (checkout / "examples").mkdir(parents=True)
    (checkout / "tools").mkdir()
    shutil.copy(ROOT / "run_example.sh", checkout)
    shutil.copy(EXAMPLES / "quickstart.py", checkout / "examples")
    (checkout / "tools" / "setup_env.sh").write_text(
        f"vesk_setup() {{ VESK_PYTHON={shlex.quote(sys.executable)}; }}\n"
    )
    caller = tmp_path / "caller"
    caller.mkdir()
    shutil.copy(CHLOROPLAST, caller)

    def run_example(*args):
        return subprocess.run(
            ["bash", "../checkout/run_example.sh", *args], cwd=caller, capture_output=True, text=True, timeout=300
        )

    run = run_example(CHLOROPLAST.name, "--bootstrap", "0")
    assert_tree_of(run, CHLOROPLAST)
    assert "bootstrap" not in run.stderr
    run = run_example("--bootstrap", "-1")
    assert run.returncode == 2
    assert run.stderr.startswith("usage: ../checkout/run_example.sh")
    assert run.stderr.splitlines()[-1].startswith("../checkout/run_example.sh: error: argument --bootstrap")
