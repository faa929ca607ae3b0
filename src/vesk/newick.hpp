// Newick text of a tree: nested parentheses, leaf names, support values
// after an internal node's ")", and each child's branch length after ":".
#pragma once

#include <string>
#include <string_view>

#include "vesk/tree_node.hpp"

namespace vesk {

// The Newick text of the subtree below root, without the final ";" and
// without root's own branch length. The text is built in one buffer by a
// loop, so trees of any depth are written in time linear in the text.
std::string write_newick(const TreeNode& root);

// The name as it stands in Newick: unchanged, or inside single quotes with
// every "'" doubled when it holds one of ' ( ) , : ; [ ] { } or a Unicode
// White_Space character.
std::string quote_newick_label(std::string_view name);

// Appends a branch length with exactly three decimals: the exact value
// rounded to nearest, ties to even, never an exponent; a negative value
// keeps its sign even when it rounds to zero; "inf", "-inf" and "NaN" for
// the non-finite values.
void write_branch_length(double value, std::string& out);

}  // namespace vesk
