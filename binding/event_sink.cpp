#include "event_sink.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/analysis_error.hpp"
#include "base/overloaded.hpp"
#include "base/panic.hpp"
#include "base/standard_error.hpp"
#include "call_outcome.hpp"
#include "gil_guard.hpp"
#include "panic_exception.hpp"
#include "python_errors.hpp"
#include "python_text.hpp"
#include "python_values.hpp"

namespace vesk {
namespace {

// Builds the dict key by key; the first failed insertion leaves its error
// pending and every later one is skipped.
class EventDict {
 public:
  EventDict() : dict_(new_dict()) {}

  void insert(const char* key, Ref value) {
    if (!failed_) failed_ = !set_dict_item(dict_.get(), key, std::move(value));
  }
  void insert(const char* key, std::string_view text) {
    if (!failed_) insert(key, new_str(text));
  }
  void insert(const char* key, std::uint64_t number) {
    if (!failed_) insert(key, new_int(number));
  }

  Ref finish() && { return failed_ ? Ref() : std::move(dict_); }

 private:
  Ref dict_;
  bool failed_ = false;
};

// Whether this is the interpreter's main thread, the one whose exit may end
// the process. When that cannot be told, it is taken not to be: the call
// then ends with the exception, which on the main thread ends the process
// all the same unless the caller catches it.
bool on_main_thread() {
  Ref threading = Ref::steal(PyImport_ImportModule("threading"));
  Ref main_thread = threading ? Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Ref();
  Ref ident = main_thread ? Ref::steal(PyObject_GetAttrString(main_thread.get(), "ident")) : Ref();
  if (!ident) {
    unwind_if_out_of_memory();
    PyErr_Clear();
    return false;
  }
  const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
  if (main_ident == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return main_ident == PyThread_get_thread_ident();
}

}  // namespace

Ref event_to_dict(const AnalysisEvent& event) {
  EventDict dict;
  dict.insert("type", event_variant_name(event));
  std::visit(Overloaded{
                 [&](const MsaValidated& e) {
                   dict.insert("n_sequences", e.n_sequences);
                   dict.insert("n_sites", e.n_sites);
                 },
                 [&](const AlphabetDetected& e) { dict.insert("alphabet", alphabet_name(e.alphabet)); },
                 [&](const BootstrapStarted& e) { dict.insert("total", e.total); },
                 [&](const BootstrapProgress& e) {
                   dict.insert("completed", e.completed);
                   dict.insert("total", e.total);
                 },
                 [&](const Log& e) {
                   dict.insert("level", log_level_name(e.level));
                   dict.insert("message", std::string_view(e.message));
                 },
                 [](const auto&) {},
             },
             event);
  return std::move(dict).finish();
}

void PyEventSink::emit_event(AnalysisEvent event) {
  GilGuard lock;
  Ref dict = event_to_dict(event);
  if (!dict) {
    // Out of memory the call ends; any other failure only loses this event.
    unwind_if_out_of_memory();
    Ref failure = fetch_exception();
    std::string line = "vesk_py: failed to serialize event for callback: ";
    // Whatever the failure's str() or its class's __qualname__ raises is
    // lost with the event, a stop request included.
    (void)write_exception_text(failure.get(), line);
    write_standard_error(line + "\n");
    return;
  }
  Ref arguments = Ref::steal(PyTuple_New(1));
  if (!arguments) python_api_failed();
  PyTuple_SetItem(arguments.get(), 0, dict.release());
  Ref returned = Ref::steal(PyObject_Call(callback_.get(), arguments.get(), nullptr));
  arguments.reset();
  if (returned) return;  // whatever the callback returns is ignored

  Ref exception = fetch_exception();
  if (is_panic_exception(exception.get())) {
    // A panic of a nested call (or one raised by hand) comes back through the
    // callback: it ends this call too, with the same message. It was reported
    // where it started, so it is resumed without a new report.
    Ref text = Ref::steal(PyObject_Str(exception.get()));
    std::string message = text ? utf8_replacing(text.get()) : std::string("Unwrapped panic from Python code");
    if (!text) PyErr_Clear();
    write_standard_error("--- PanicException from Python code: resuming the panic after fetching it ---\n");
    write_standard_error("Python stack trace below:\n");
    restore_exception(std::move(exception));
    PyErr_PrintEx(0);
    resume_panic(std::move(message));
  }
  if (PyErr_GivenExceptionMatches(exception.get(), PyExc_SystemExit) && !on_main_thread()) {
    // Printing a SystemExit ends the process, and off the main thread the
    // interpreter's exit then waits for every thread to end, this one
    // included: it would hang for good. Instead the call ends with the
    // SystemExit, as it ends a Python thread, and keeps its status.
    throw RaisedException{std::move(exception)};
  }
  // Any other exception, KeyboardInterrupt included, is printed with its
  // traceback through the interpreter's exception hook, which clears it;
  // the run goes on as if the call had succeeded. On the main thread a
  // SystemExit ends the process there, with its status.
  restore_exception(std::move(exception));
  PyErr_PrintEx(0);
}

}  // namespace vesk
