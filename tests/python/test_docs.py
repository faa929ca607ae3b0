"""The README and the pages under docs/ as a reader takes them: every Python
block runs on its own, in a fresh interpreter, and prints what the text block
right after it shows; every relative link leads to a file, and to a heading
of it, that exist."""
import multiprocessing
import re
import subprocess
import sys
from pathlib import Path

import pytest

from doc_pages import NOT_RUN, read_page

ROOT = Path(__file__).parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

HEADING = re.compile(r"#{1,6} (.+)")
LINK = re.compile(r"\[[^\]]*\]\(([^()\s]+)\)")
CODE_SPAN = re.compile(r"(`+).+?\1", re.DOTALL)
# A bootstrap support label: the number between a clade's closing
# parenthesis and its branch length. It is drawn anew on every run.
SUPPORT_LABEL = re.compile(r"\)\d+:")


BLOCKS = [block for page in PAGES for block in read_page(page)[0]]
RUNNABLE = [block for block in BLOCKS if block.language == "python" and not block.not_run]


def where(block):
    return f"{block.page.relative_to(ROOT)}:{block.line}"


def multiprocessing_lock_failure():
    """Why multiprocessing cannot make a lock on this system, or None. Its
    locks are semaphores in /dev/shm, which a chroot may lack or hold
    read-only; a block that starts a pool would then fail with an OSError
    that says nothing of the page."""
    try:
        multiprocessing.Lock()
    except OSError as error:
        return f"multiprocessing cannot make a lock here (it needs a writable /dev/shm): {error}"
    return None


def masked(text):
    """The lines of a block's output, support labels in Newick lines made
    one placeholder: the rest of every line must match to the character."""
    return [SUPPORT_LABEL.sub(")<support>:", line) if line.endswith(";") else line for line in text.splitlines()]


def test_every_block_names_its_language_and_python_ones_are_there_to_run():
    assert RUNNABLE, "no Python block to run in the README or docs/"
    assert [where(block) for block in BLOCKS if not block.language] == []
    # A marker before another block, or before none, is one the test never
    # reads: the block it meant to hold back would run.
    for page in PAGES:
        lines = page.read_text().splitlines()
        for number, line in enumerate(lines, 1):
            if NOT_RUN.fullmatch(line):
                assert lines[number : number + 1] == ["```python"], f"{page.name}:{number}: a marker before no Python block"


@pytest.mark.parametrize("block", RUNNABLE, ids=map(where, RUNNABLE))
def test_a_python_block_runs_on_its_own_and_prints_what_follows_it(block, tmp_path):
    if "multiprocessing" in block.code:
        failure = multiprocessing_lock_failure()
        if failure:
            pytest.skip(failure)
    script = tmp_path / "block.py"
    script.write_text(block.code)
    run = subprocess.run(
        [sys.executable, script.name], cwd=tmp_path, capture_output=True, text=True, timeout=300
    )
    assert run.returncode == 0, run.stderr
    if block.output is not None:
        assert masked(run.stdout) == masked(block.output.code)


def github_anchors(page):
    """The anchors GitHub makes of a page's headings: lower case, every
    character but letters, digits, '_', '-' and spaces dropped, spaces made
    '-', and a repeated anchor numbered from -1."""
    anchors = set()
    for line in read_page(page)[1]:
        heading = HEADING.fullmatch(line)
        if heading:
            anchor = re.sub(r"[^\w\- ]", "", heading[1].strip().lower()).replace(" ", "-")
            numbered, count = anchor, 0
            while numbered in anchors:
                count += 1
                numbered = f"{anchor}-{count}"
            anchors.add(numbered)
    return anchors


@pytest.mark.parametrize("page", PAGES, ids=[str(page.relative_to(ROOT)) for page in PAGES])
def test_every_relative_link_leads_to_a_file_and_heading_that_exist(page):
    prose = CODE_SPAN.sub("", "\n".join(read_page(page)[1]))
    broken = []
    for target in LINK.findall(prose):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            continue  # a URL, not a file of the repository
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.is_file():
            broken.append(f"{target}: no such file")
        elif anchor and anchor not in github_anchors(linked):
            broken.append(f"{target}: no such heading in {linked.name}")
    assert broken == []
