"""Builds a bootstrapped neighbor-joining tree of the wood mouse alignment.

    python3 examples/quickstart.py [ALIGNMENT.fasta]

Prints the tree on one line, and progress from the event callback on
standard error.
"""
import pathlib
import sys

import _vesk_py


def read_fasta(path):
    """Records of a FASTA file: one dict per ">name" line and the sequence
    lines under it."""
    records = []
    for line in pathlib.Path(path).read_text().splitlines():
        line = line.strip()
        if line.startswith(">"):
            records.append({"identifier": line[1:].split()[0], "sequence": ""})
        elif line:
            records[-1]["sequence"] += line
    return records


def report(event):
    kind = event["type"]
    if kind == "BootstrapProgress":
        step = max(1, event["total"] // 10)
        if event["completed"] % step == 0 or event["completed"] == event["total"]:
            print(f"bootstrap {event['completed']}/{event['total']}", file=sys.stderr)
    elif kind == "Log":
        print(f"{event['level']}: {event['message']}", file=sys.stderr)
    elif kind == "MsaValidated":
        print(f"{event['n_sequences']} sequences, {event['n_sites']} sites", file=sys.stderr)
    elif kind == "AlphabetDetected":
        print(f"alphabet: {event['alphabet']}", file=sys.stderr)
    else:
        print(kind, file=sys.stderr)


def main():
    alignment = sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("woodmouse.fasta")
    config = {
        "msa": read_fasta(alignment),
        "n_bootstrap_samples": 100,
        "substitution_model": "Kimura2P",
        "return_average_distance": True,
    }
    result = _vesk_py.vesk(config, on_event=report)
    print(f"mean distance: {result['average_distance']:.5f}", file=sys.stderr)
    print(result["newick"])


if __name__ == "__main__":
    main()
