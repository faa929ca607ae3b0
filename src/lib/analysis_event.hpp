// Progress notices and warnings of a tree call, handed to an optional sink.
// Emitters test for a sink before they build an event: without one, no
// event work happens at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/enums.hpp"

namespace vesk {

enum class LogLevel : std::uint8_t { Info = 0, Warning = 1 };

struct MsaValidated {
  std::uint64_t n_sequences;
  std::uint64_t n_sites;
};
struct AlphabetDetected {
  Alphabet alphabet;
};
struct ComputingDistances {};
struct RunningVesk {};
struct BootstrapStarted {
  std::uint64_t total;
};
struct BootstrapProgress {
  std::uint64_t completed;
  std::uint64_t total;
};
struct AnnotatingBootstrap {};
struct Log {
  LogLevel level;
  std::string message;
};

using AnalysisEvent = std::variant<MsaValidated, AlphabetDetected, ComputingDistances, RunningVesk, BootstrapStarted,
                                   BootstrapProgress, AnnotatingBootstrap, Log>;

// "MsaValidated", ...: also the value of the event dict's "type" key.
std::string_view event_variant_name(const AnalysisEvent& event);
std::string_view log_level_name(LogLevel level);

// Receives events synchronously on the thread that called the entry
// operation. Delivery failures are the sink's own business; only a Panic may
// come out of emit_event, and it ends the call.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_event(AnalysisEvent event) = 0;
};

// Hands the event to the sink, when there is one. An event that costs work
// to make (a warning's text, a scan for it) is made under a test for the
// sink instead.
inline void emit(EventSink* sink, AnalysisEvent event) {
  if (sink != nullptr) sink->emit_event(std::move(event));
}

}  // namespace vesk
