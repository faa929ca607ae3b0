"""The module file as the dynamic loader sees it: the symbols it exports, the
ones it needs from the C runtime, and how its thread-local storage is
allocated. Read straight from the ELF file, so no binary tools are needed."""
import struct
from collections import namedtuple

import pytest

import _vesk_py

# Field layouts of the ELF structures read here, for 32- and 64-bit files.
Layout = namedtuple("Layout", "header section symbol dynamic")
Header = namedtuple("Header", "shoff shentsize shnum")
Section = namedtuple("Section", "type flags offset size link entsize")
Symbol = namedtuple("Symbol", "name info other shndx")
Dynamic = namedtuple("Dynamic", "tag value")

LAYOUTS = {
    1: Layout(
        header=("HHIIIIIHHHHHH", lambda f: Header(f[5], f[10], f[11])),
        section=("IIIIIIIIII", lambda f: Section(f[1], f[2], f[4], f[5], f[6], f[9])),
        symbol=("IIIBBH", lambda f: Symbol(f[0], f[3], f[4], f[5])),
        dynamic=("iI", lambda f: Dynamic(*f)),
    ),
    2: Layout(
        header=("HHIQQQIHHHHHH", lambda f: Header(f[5], f[10], f[11])),
        section=("IIQQQQIIQQ", lambda f: Section(f[1], f[2], f[4], f[5], f[6], f[9])),
        symbol=("IBBHQQ", lambda f: Symbol(f[0], f[1], f[2], f[3])),
        dynamic=("qQ", lambda f: Dynamic(*f)),
    ),
}

SHT_DYNAMIC, SHT_DYNSYM = 6, 11
SHF_TLS = 0x400
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_DEFAULT, STV_PROTECTED = 0, 3
DT_FLAGS, DF_STATIC_TLS = 30, 0x10


class ElfFile:
    def __init__(self, path):
        with open(path, "rb") as module_file:
            self.data = module_file.read()
        if self.data[:4] != b"\x7fELF":
            pytest.skip("the module file is not an ELF file")
        self.layout = LAYOUTS[self.data[4]]
        self.order = "<" if self.data[5] == 1 else ">"
        header = self.read("header", 16)
        self.sections = [self.read("section", header.shoff + k * header.shentsize) for k in range(header.shnum)]

    def read(self, kind, offset):
        fmt, fields = getattr(self.layout, kind)
        return fields(struct.unpack_from(self.order + fmt, self.data, offset))

    def entries(self, section_type, kind):
        (section,) = [s for s in self.sections if s.type == section_type]
        return [self.read(kind, at) for at in range(section.offset, section.offset + section.size, section.entsize)]

    def dynamic_symbols(self):
        """(name, defined, visible outside) for every entry of the dynamic
        symbol table."""
        (dynsym,) = [s for s in self.sections if s.type == SHT_DYNSYM]
        names = self.sections[dynsym.link]
        symbols = []
        for symbol in self.entries(SHT_DYNSYM, "symbol"):
            start = names.offset + symbol.name
            name = self.data[start : self.data.index(b"\0", start)].decode()
            defined = symbol.shndx != 0
            exported = (
                defined
                and symbol.info >> 4 in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE)
                and symbol.other & 3 in (STV_DEFAULT, STV_PROTECTED)
            )
            symbols.append((name, defined, exported))
        return symbols

    def dynamic_flags(self):
        return next((entry.value for entry in self.entries(SHT_DYNAMIC, "dynamic") if entry.tag == DT_FLAGS), 0)


@pytest.fixture(scope="module")
def module_file():
    return ElfFile(_vesk_py.__file__)


def test_only_the_init_function_is_exported(module_file):
    assert [name for name, _, exported in module_file.dynamic_symbols() if exported] == ["PyInit__vesk_py"]


def test_nothing_is_registered_to_run_at_exit(module_file):
    # A static object with a destructor registers it through one of these; it
    # would run at exit while the threads of a call on a daemon thread may
    # still read the object.
    needed = {name for name, defined, _ in module_file.dynamic_symbols() if not defined}
    assert needed.isdisjoint({"atexit", "__cxa_atexit", "__cxa_thread_atexit", "__cxa_thread_atexit_impl"})


def test_thread_local_storage_is_static(module_file):
    # Thread-local storage of a shared object that is loaded into a running
    # process is allocated on a thread's first use of it, and the loader ends
    # the process when that allocation fails. Static storage (the
    # initial-exec model, which marks the file) comes with the thread's stack.
    if any(section.flags & SHF_TLS for section in module_file.sections):
        assert module_file.dynamic_flags() & DF_STATIC_TLS
