/*
 * Names each event kind by its variant index and each log level, for texts such as the event
 * dict's "type" key.
 */
#include "lib/analysis_event.hpp"

#include <array>

namespace vesk {

std::string_view event_variant_name(const AnalysisEvent& event) {
  // Listed in the variant's alternative order, since index() picks the entry.
  static constexpr std::array<std::string_view, std::variant_size_v<AnalysisEvent>> kNames = {
      "MsaValidated",     "AlphabetDetected",  "ComputingDistances",  "RunningVesk",
      "BootstrapStarted", "BootstrapProgress", "AnnotatingBootstrap", "Log",
  };
  return kNames[event.index()];
}

std::string_view log_level_name(LogLevel level) { return level == LogLevel::Warning ? "Warning" : "Info"; }

}  // namespace vesk
