#include "base/thread_stack_size.hpp"

#include <pthread.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/setting_number.hpp"

namespace vesk {

std::size_t thread_stack_size() {
  static const std::size_t size = [] {
    std::size_t wanted = 2 * 1024 * 1024;
    if (const char* setting = std::getenv("VESK_MIN_STACK")) {
      if (const auto bytes = detail::parse_setting_number(setting); bytes && *bytes <= SIZE_MAX) {
        wanted = static_cast<std::size_t>(*bytes);
      }
    }
    // Too small a stack is raised to the minimum rather than refused.
    return wanted < static_cast<std::size_t>(PTHREAD_STACK_MIN) ? static_cast<std::size_t>(PTHREAD_STACK_MIN) : wanted;
  }();
  return size;
}

}  // namespace vesk
