"""Reads the fenced blocks of the README and of the pages under docs/, for
the tests that hold the pages to what the code does."""
import re
from dataclasses import dataclass
from pathlib import Path

FENCE = re.compile(r"```(.*)")
# Written on the line before a fence, for a block a reader must not run as
# it stands (a command's placeholder, say); the reason is not optional.
NOT_RUN = re.compile(r"<!-- not run: \S.* -->")


@dataclass
class Block:
    page: Path
    line: int  # of the opening fence, counted from 1
    end: int  # index of the closing fence in the page's lines
    language: str
    code: str
    not_run: bool
    output: "Block | None" = None


def read_page(page):
    """The page's fenced blocks, each Python block with the text block that
    follows it with nothing but blank lines between (its output), and the
    page's other lines, fenced blocks blanked out."""
    lines = page.read_text().splitlines()
    blocks, prose = [], []
    index = 0
    while index < len(lines):
        opening = FENCE.fullmatch(lines[index])
        if not opening:
            prose.append(lines[index])
            index += 1
            continue
        end = next((i for i in range(index + 1, len(lines)) if lines[i] == "```"), None)
        assert end is not None, f"{page.name}:{index + 1}: a block that is never closed"
        not_run = index > 0 and bool(NOT_RUN.fullmatch(lines[index - 1]))
        blocks.append(Block(page, index + 1, end, opening[1], "\n".join(lines[index + 1 : end]) + "\n", not_run))
        prose.extend([""] * (end + 1 - index))
        index = end + 1
    for block, after in zip(blocks, blocks[1:]):
        between = lines[block.end + 1 : after.line - 1]
        if block.language == "python" and after.language == "text" and not any(map(str.strip, between)):
            block.output = after
    return blocks, prose
