// Writing straight to the process's standard error (file descriptor 2),
// bypassing every buffer: the panic report and the module's own one-line
// notices must appear even while the process is failing.
#pragma once

#include <string_view>

namespace vesk {

// Writes all of `text`, retrying short writes; a broken standard error is
// ignored, since there is nowhere left to report it.
void write_standard_error(std::string_view text) noexcept;

}  // namespace vesk
