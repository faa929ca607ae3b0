"""The module file as the dynamic loader sees it: the symbols it exports and
the ones it needs from the C runtime. Read straight from the ELF file, so no
binary tools are needed."""
import struct
from collections import namedtuple

import pytest

import _vesk_py

# Field layouts of the ELF structures read here, for 32- and 64-bit files.
Layout = namedtuple("Layout", "header section symbol")
Header = namedtuple("Header", "shoff shentsize shnum")
Section = namedtuple("Section", "type offset size link entsize")
Symbol = namedtuple("Symbol", "name info other shndx")

LAYOUTS = {
    1: Layout(
        header=("HHIIIIIHHHHHH", lambda f: Header(f[5], f[10], f[11])),
        section=("IIIIIIIIII", lambda f: Section(f[1], f[4], f[5], f[6], f[9])),
        symbol=("IIIBBH", lambda f: Symbol(f[0], f[3], f[4], f[5])),
    ),
    2: Layout(
        header=("HHIQQQIHHHHHH", lambda f: Header(f[5], f[10], f[11])),
        section=("IIQQQQIIQQ", lambda f: Section(f[1], f[4], f[5], f[6], f[9])),
        symbol=("IBBHQQ", lambda f: Symbol(f[0], f[1], f[2], f[3])),
    ),
}

SHT_DYNSYM = 11
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_DEFAULT, STV_PROTECTED = 0, 3


def dynamic_symbols(path):
    """(name, defined, visible outside) for every entry of the file's dynamic
    symbol table."""
    with open(path, "rb") as module_file:
        data = module_file.read()
    if data[:4] != b"\x7fELF":
        pytest.skip("the module file is not an ELF file")
    layout = LAYOUTS[data[4]]
    order = "<" if data[5] == 1 else ">"

    def read(kind, offset):
        fmt, fields = getattr(layout, kind)
        return fields(struct.unpack_from(order + fmt, data, offset))

    header = read("header", 16)
    sections = [read("section", header.shoff + k * header.shentsize) for k in range(header.shnum)]
    (dynsym,) = [s for s in sections if s.type == SHT_DYNSYM]
    names = sections[dynsym.link]
    symbols = []
    for offset in range(dynsym.offset, dynsym.offset + dynsym.size, dynsym.entsize):
        symbol = read("symbol", offset)
        start = names.offset + symbol.name
        name = data[start : data.index(b"\0", start)].decode()
        defined = symbol.shndx != 0
        exported = (
            defined
            and symbol.info >> 4 in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE)
            and symbol.other & 3 in (STV_DEFAULT, STV_PROTECTED)
        )
        symbols.append((name, defined, exported))
    return symbols


@pytest.fixture(scope="module")
def symbols():
    return dynamic_symbols(_vesk_py.__file__)


def test_only_the_init_function_is_exported(symbols):
    assert [name for name, _, exported in symbols if exported] == ["PyInit__vesk_py"]


def test_nothing_is_registered_to_run_at_exit(symbols):
    # A static object with a destructor registers it through one of these; it
    # would run at exit while the threads of a call on a daemon thread may
    # still read the object.
    needed = {name for name, defined, _ in symbols if not defined}
    assert needed.isdisjoint({"atexit", "__cxa_atexit", "__cxa_thread_atexit", "__cxa_thread_atexit_impl"})
