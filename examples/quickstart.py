"""Builds a bootstrapped neighbor-joining tree of a DNA or protein alignment.

    python3 examples/quickstart.py [ALIGNMENT.fasta] [--model NAME]
        [--bootstrap N] [--threads N] [--alphabet {DNA,Protein}]

Without an alignment it reads woodmouse.fasta beside this script: the
mitochondrial cytochrome b of 15 wood mice (Michaux et al. 2003), 965 sites.
chloroplast.fasta, also beside it, is a protein alignment: chloroplast
proteins of 19 land plants and algae, 5,144 sites. Both are published data
sets, as distributed with the R packages ape and phangorn.

Prints the tree on one line, and progress from the event callback on
standard error, where a note also counts the residues that the module
compares as unknown (N in DNA, X in protein, ...) when there are any. A file
that cannot be read as FASTA, or an analysis that fails, ends with one line
on standard error naming the file and the problem (exit status 1); a wrong
option ends with argparse's usage message (exit status 2). Ctrl-C ends it at
once, also in the middle of the module's call, with the status of a process
stopped by SIGINT (130 in a shell) and no traceback.
"""
import signal

# Ctrl-C ends the run at once (see main): SIGINT takes its default disposition
# before anything else is imported, so that a Ctrl-C during the imports ends
# the process as quietly as one during the run. run_example.sh starts the
# interpreter with SIGINT blocked, which keeps a Ctrl-C during the
# interpreter's own start-up pending until here, where it ends the process
# the same way.
if __name__ == "__main__":
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})

import argparse  # noqa: E402
import os  # noqa: E402
import pathlib  # noqa: E402
import re  # noqa: E402
import sys  # noqa: E402

import _vesk_py  # noqa: E402

DNA_MODELS = ["PDiff", "JukesCantor", "Kimura2P", "TajimaNei", "Tamura"]
PROTEIN_MODELS = ["PDiff", "Poisson", "KimuraProtein"]
DEFAULT_MODEL = {"DNA": "Kimura2P", "Protein": "KimuraProtein"}

# The module's own test when no alphabet is given: an alignment is DNA unless
# some residue, with a-z folded to upper case, is none of these 17 bytes. Only
# ASCII letters fold, and a non-ASCII character is made of bytes above 0x7f,
# so matching characters of the text gives the module's answer byte for byte.
NOT_NUCLEOTIDE = re.compile(r"[^-ABCDGHKMNRSTUVWYabcdghkmnrstuvwy]")

# The bytes that are states of the alphabet, and the gap. The module compares
# every other byte as one more state, "unknown", like any other: N against N
# matches, N against A differs.
STATE_BYTES = {"DNA": b"ACGTUacgtu-", "Protein": b"ARNDCQEGHILKMFPSTWYVarndcqeghilkmfpstwyv-"}
UNKNOWN_KINDS = {
    "DNA": "N, ambiguity codes and other non-ACGTU bytes",
    "Protein": "X, B, Z and other bytes than the twenty amino-acid letters",
}

# Space, tab, carriage return, vertical tab and form feed: the white space
# dropped within sequence lines (the line feed ends them).
NO_ASCII_WHITESPACE = dict.fromkeys(map(ord, " \t\r\v\f"))


class FastaError(Exception):
    """A file that holds no alignment this reader can hand to the module."""


def read_fasta(path):
    """Records of a FASTA file: one dict per ">name" line (the name is its
    first word) and the sequence lines under it, stripped of surrounding
    whitespace and of the ASCII white space within. Blank lines are
    skipped."""
    data = pathlib.Path(path).read_bytes()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as err:
        line = data.count(b"\n", 0, err.start) + 1
        raise FastaError(f"not UTF-8 text: byte 0x{data[err.start]:02x} on line {line}") from None
    # Some editors begin a UTF-8 file with a byte order mark, which is no part
    # of the first header.
    text = text.removeprefix("\ufeff")
    records = []
    for number, line in enumerate(text.split("\n"), start=1):
        line = line.strip()
        if line.startswith(">"):
            words = line[1:].split()
            if not words:
                raise FastaError(f"line {number}: no name after '>'")
            records.append((words[0], []))
        elif line:
            if not records:
                raise FastaError(f"line {number}: text before the first '>' header")
            # Spaces or tabs between groups of residues are layout, as FASTA
            # readers take them; handed on, each would be a residue to the
            # module, and a single one makes a DNA alignment read as protein.
            records[-1][1].append(line.translate(NO_ASCII_WHITESPACE))
    if not records:
        raise FastaError("no records: the file is empty")
    return [{"identifier": name, "sequence": "".join(lines)} for name, lines in records]


def detect_alphabet(records):
    """("DNA", None), or ("Protein", why) with the first residue that is no
    nucleotide code and its record."""
    for record in records:
        found = NOT_NUCLEOTIDE.search(record["sequence"])
        if found:
            return "Protein", f"{record['identifier']} holds {found.group()!r}, no nucleotide code"
    return "DNA", None


def unknown_residues(records, alphabet):
    """(residues, sequences): how many residues the module compares as the
    unknown state of the alphabet, and in how many of the records."""
    # Counted in bytes of UTF-8, as the module reads sequences: each byte of a
    # non-ASCII character is one unknown residue.
    counts = [len(record["sequence"].encode().translate(None, STATE_BYTES[alphabet])) for record in records]
    return sum(counts), sum(map(bool, counts))


# What each event says on standard error, in words; the event's own keys
# fill the braces.
PROGRESS = {
    "MsaValidated": "{n_sequences} sequences, {n_sites} sites",
    "Log": "{level}: {message}",
    "AlphabetDetected": "alphabet: {alphabet}",
    "BootstrapStarted": "running {total} bootstrap replicates",
    "BootstrapProgress": "bootstrap {completed}/{total}",
    "ComputingDistances": "computing distances",
    "RunningVesk": "joining neighbors",
    "AnnotatingBootstrap": "annotating bootstrap support",
}


def report(event):
    if event["type"] == "BootstrapProgress":
        # Every tenth of the replicates and the last one: a line per replicate
        # would bury the rest.
        step = max(1, event["total"] // 10)
        if event["completed"] % step and event["completed"] != event["total"]:
            return
    print(PROGRESS[event["type"]].format_map(event), file=sys.stderr)


def count(text):
    """An argparse type: a whole number, 0 or more."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more, not {value}")
    return value


def parse_args():
    parser = argparse.ArgumentParser(
        # The usage message and the error lines name the command the user
        # typed: a launcher that starts this script (run_example.sh) gives its
        # own name in VESK_EXAMPLE_PROG; run directly, it is this file's name.
        prog=os.environ.get("VESK_EXAMPLE_PROG") or pathlib.Path(__file__).name,
        description="Builds a neighbor-joining tree of a DNA or protein alignment in FASTA, with bootstrap "
        "support, and prints it in Newick on one line. Progress goes to standard error.",
    )
    parser.add_argument(
        "alignment",
        nargs="?",
        default=pathlib.Path(__file__).with_name("woodmouse.fasta"),
        metavar="ALIGNMENT",
        help="FASTA file of aligned DNA or protein sequences (default: woodmouse.fasta beside this script)",
    )
    parser.add_argument(
        "--model",
        choices=list(dict.fromkeys(DNA_MODELS + PROTEIN_MODELS)),
        metavar="NAME",
        help=f"substitution model: {', '.join(DNA_MODELS)} for DNA; {', '.join(PROTEIN_MODELS)} for protein "
        f"(default: {DEFAULT_MODEL['DNA']} for DNA, {DEFAULT_MODEL['Protein']} for protein)",
    )
    parser.add_argument(
        "--bootstrap", type=count, default=100, metavar="N", help="bootstrap replicates, 0 for none (default: 100)"
    )
    parser.add_argument(
        "--threads",
        type=count,
        metavar="N",
        help="worker threads (default, or 0: the module's pool size, from VESK_NUM_THREADS, else "
        "OMP_NUM_THREADS, else the processor count)",
    )
    parser.add_argument(
        "--alphabet",
        choices=["DNA", "Protein"],
        help="the alignment's alphabet; giving it skips detection, which takes DNA when every residue is one of "
        "-ABCDGHKMNRSTUVWY (either case) and Protein otherwise, so a DNA alignment with any other character "
        "(? . a digit) reads as protein unless --alphabet DNA is given",
    )
    return parser, parser.parse_args()


def main():
    # SIGINT has its default disposition here, set before the imports above.
    # The module holds the interpreter lock for the whole call and acts on no
    # signal meanwhile. Python's SIGINT handler only raises KeyboardInterrupt
    # once Python code runs again, in the event callback, where the module
    # prints it and the run goes on. With SIGINT's default disposition Ctrl-C
    # ends the process at once, as Python itself ends on an uncaught
    # KeyboardInterrupt. Nothing printed is lost: standard error writes out
    # each line, and the tree is printed after the run. A SIGINT ignored from
    # the start (a background job of a shell without job control) stays so.
    parser, args = parse_args()

    def fail(problem):
        # One line whatever the text holds, as a caller reading stderr expects.
        text = " ".join(f"{args.alignment}: {problem}".splitlines())
        parser.exit(1, f"{parser.prog}: error: {text}\n")

    try:
        records = read_fasta(args.alignment)
    except OSError as err:
        fail(err.strerror[:1].lower() + err.strerror[1:] if err.strerror else str(err))
    except FastaError as err:
        fail(str(err))

    alphabet, why = (args.alphabet, None) if args.alphabet else detect_alphabet(records)
    model = args.model
    if model is None:
        model = DEFAULT_MODEL[alphabet]
        print(f"model: {model}, for {alphabet}" + (f" ({why})" if why else ""), file=sys.stderr)
    else:
        print(f"model: {model}", file=sys.stderr)
    # Unknown residues weigh in the distances without showing in the tree:
    # the 50 n of one wood mouse make its branch 0.057 long, against 0.006
    # with them read as gaps.
    residues, sequences = unknown_residues(records, alphabet)
    if residues:
        them = "it" if residues == 1 else "them"
        print(
            f"note: {residues} unknown residue{'s' * (residues != 1)} ({UNKNOWN_KINDS[alphabet]}) in {sequences} of "
            f"{len(records)} sequences {'is' if residues == 1 else 'are'} compared as one more state; "
            f"replace {them} with '-' to leave {them} out of the comparison",
            file=sys.stderr,
        )

    config = {
        "msa": records,
        "n_bootstrap_samples": args.bootstrap,
        "substitution_model": model,
        # Given, the alphabet skips the module's detection; absent, the module
        # detects the same alphabet as detect_alphabet above.
        "alphabet": args.alphabet,
        "num_threads": args.threads,
        "return_average_distance": True,
    }
    try:
        result = _vesk_py.vesk(config, on_event=report)
    except (ValueError, RuntimeError, MemoryError) as err:
        fail(str(err) or type(err).__name__)
    print(f"mean distance: {result['average_distance']:.5f}", file=sys.stderr)
    # Flushed at once, so that a Ctrl-C after the run cannot take the tree with
    # it out of a pipe's buffer.
    print(result["newick"], flush=True)


if __name__ == "__main__":
    main()
