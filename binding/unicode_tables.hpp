// Character properties behind the string form of the reader's failure texts,
// from committed tables of one Unicode version (see gen_unicode_tables.py).
// No character is ever looked up through the interpreter.
#pragma once

namespace vesk {

// The Unicode version the tables were generated from, e.g. "15.0.0".
extern const char kUnicodeTablesVersion[];

// False for categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, the space excepted,
// and for values past U+10FFFF.
bool is_printable(char32_t c);

bool is_grapheme_extend(char32_t c);

}  // namespace vesk
