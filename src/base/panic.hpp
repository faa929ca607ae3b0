// The one stop for broken invariants (an index out of range, a missing tree
// node, a size that overflows). A Panic is never a failure value: it unwinds
// the whole call, freeing what each frame owns, up to the binding's function
// entry, which raises the module's panic exception with the message.
#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace vesk {

class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where) : message_(std::move(message)), where_(where) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// Writes the panic report to standard error, then throws. The report comes
// before the unwinding so that it names the place of the fault even when the
// exception is later carried to another thread.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Throws a Panic without a report: for a panic that was already reported
// (one that a Python callback raised and that the call now continues).
[[noreturn]] void resume_panic(std::string message, std::source_location where = std::source_location::current());

// The report that panic() writes, as text: exposed so that tests can check
// its shape without capturing the process's standard error.
std::string panic_report(const std::string& message, const std::source_location& where, bool first_in_process);

}  // namespace vesk
