// Delivers a tree call's events to the Python callback: one new dict per
// event, passed as the only positional argument, synchronously on the
// calling thread. What goes wrong in the callback is printed and forgotten,
// except the panic exception, which ends the call.
#pragma once

#include "lib/analysis_event.hpp"
#include "py_ref.hpp"

namespace vesk {

class PyEventSink final : public EventSink {
 public:
  // The callback is not tested: it need not even be callable.
  explicit PyEventSink(Ref callback) noexcept : callback_(std::move(callback)) {}

  void emit_event(AnalysisEvent event) override;

 private:
  Ref callback_;
};

// The dict of one event: "type" first, then the event's fields in declared
// order. Empty with the insertion's exception pending when an insertion
// failed; stops the call when an object cannot be created.
Ref event_to_dict(const AnalysisEvent& event);

}  // namespace vesk
