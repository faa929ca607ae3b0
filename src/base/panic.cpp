/*
 * Reports a broken invariant on standard error and then throws Panic, so the report is written
 * before any unwinding. The report names the thread, its kernel thread id and the source location.
 * Only the process's first panic adds the hint about backtraces. When VESK_BACKTRACE is set to
 * anything other than empty or "0", the raw stack frames are appended instead.
 */
#include "base/panic.hpp"

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/standard_error.hpp"

namespace vesk {
namespace {

// Set by the first panic and never cleared; the exchange lets exactly one of several concurrent
// panics see itself as first.
std::atomic<bool> g_panicked_before{false};

bool backtrace_wanted() {
  const char* setting = std::getenv("VESK_BACKTRACE");
  return setting != nullptr && std::strcmp(setting, "0") != 0 && setting[0] != '\0';
}

}  // namespace

std::string panic_report(const std::string& message, const std::source_location& where, bool first_in_process) {
  // Threads the system starts are unnamed; only the process's first thread
  // is called "main", as the interpreter's own thread.
  const long tid = ::syscall(SYS_gettid);
  // On Linux the first thread's id equals the process id: pid 4200 has main thread 4200.
  const bool main_thread = tid == static_cast<long>(::getpid());
  std::string report = "\nthread '";
  report += main_thread ? "main" : "<unnamed>";
  report += "' (" + std::to_string(tid) + ") panicked at ";
  report += where.file_name();
  report += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column()) + ":\n";
  report += message;
  report += '\n';
  if (first_in_process && !backtrace_wanted()) {
    report += "note: set the environment variable VESK_BACKTRACE=1 to print a backtrace\n";
  }
  return report;
}

void panic(std::string message, std::source_location where) {
  const bool first = !g_panicked_before.exchange(true);
  const std::string report = panic_report(message, where, first);
  write_standard_error(report);
  if (backtrace_wanted()) {
    write_standard_error("stack backtrace:\n");
    void* frames[128];
    const int depth = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  }
  throw Panic(std::move(message), where);
}

void resume_panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

}  // namespace vesk
