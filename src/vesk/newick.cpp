#include "vesk/newick.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "base/panic.hpp"
#include "base/utf8.hpp"

namespace vesk {
namespace {

bool is_newick_special(char32_t c) noexcept {
  switch (c) {
    case U'\'':
    case U'(':
    case U')':
    case U',':
    case U':':
    case U';':
    case U'[':
    case U']':
    case U'{':
    case U'}':
      return true;
    default:
      return false;
  }
}

// The 25 code points of the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool needs_quoting(std::string_view name) noexcept {
  for (std::size_t at = 0; at < name.size();) {
    // Names come from Python text and are well-formed; a malformed byte would
    // count as a character of its own that is neither special nor white space.
    const std::optional<char32_t> c = next_code_point(name, at);
    if (c && (is_newick_special(*c) || is_white_space(*c))) return true;
  }
  return false;
}

void write_label(const NodeLabel& label, std::string& out) {
  if (const auto* name = std::get_if<NodeLabel::Name>(&label.value)) {
    out += quote_newick_label(name->text);
  } else if (const auto* support = std::get_if<NodeLabel::Support>(&label.value)) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, support->percent);
    out.append(digits, written.ptr);
  }
}

}  // namespace

std::string quote_newick_label(std::string_view name) {
  if (!needs_quoting(name)) return std::string(name);
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '\'';
  for (const char c : name) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  quoted += '\'';
  return quoted;
}

void write_branch_length(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The largest double has 309 integer digits; with sign, point and three
  // decimals it fits well within this buffer.
  char digits[400];
  const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3);
  if (written.ec != std::errc()) panic("branch length does not fit its text buffer");
  // to_chars keeps the sign of negative values that round to zero, and of
  // -0.0 itself: "-0.000".
  out.append(digits, written.ptr);
}

std::string write_newick(const TreeNode& root) {
  std::string out;
  // Each frame is a node whose "(" is written; `right_started` tells which
  // child comes next. A child's branch length is written when the child's
  // own text is complete, i.e. when its frame is popped (or at once for a
  // leaf).
  struct Frame {
    const TreeNode* node;
    bool right_started;
  };
  std::vector<Frame> path;

  auto write_child_tail = [&out](const TreeNode& child) {
    if (child.branch_length) {
      out += ':';
      write_branch_length(*child.branch_length, out);
    }
  };

  if (root.is_leaf()) {
    write_label(root.label, out);
    return out;
  }
  detail::check_both_children(root);
  out += '(';
  path.push_back({&root, false});
  const TreeNode* next = root.left.get();
  while (true) {
    // Descend through next: open every internal node on the way down its
    // left spine, then write the leaf at its end.
    while (!next->is_leaf()) {
      detail::check_both_children(*next);
      out += '(';
      path.push_back({next, false});
      next = next->left.get();
    }
    write_label(next->label, out);
    write_child_tail(*next);
    // Close every node whose right side is finished, then step right.
    while (true) {
      Frame& top = path.back();
      if (!top.right_started) {
        top.right_started = true;
        out += ',';
        next = top.node->right.get();
        break;
      }
      out += ')';
      write_label(top.node->label, out);
      const TreeNode* closed = top.node;
      path.pop_back();
      if (path.empty()) return out;
      write_child_tail(*closed);
    }
  }
}

}  // namespace vesk
