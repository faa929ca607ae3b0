/*
 * Sends text to file descriptor 2 through raw write calls.
 */
#include "base/standard_error.hpp"

#include <unistd.h>

namespace vesk {

void write_standard_error(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    // An error or a zero-byte write ends the loop.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace vesk
