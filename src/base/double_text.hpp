// Doubles written as the shortest digits that read back to the same value,
// always in positional notation (never an exponent): the form of every
// number in the system's error messages and in the reader's failure texts.
#pragma once

#include <string>

namespace vesk {

// Appends the text of `value`: "inf", "-inf", "NaN" (never signed), "0" and
// "-0" for the special values, else the shortest round-trip digits with a
// decimal point only when a fraction remains ("2.5", "1000000000000000000000").
void write_shortest_double(double value, std::string& out);

}  // namespace vesk
