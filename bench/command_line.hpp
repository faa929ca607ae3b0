// The benchmarks' command lines. --help or -h, wherever it stands, prints the
// usage on standard output and exits 0. Any argument a benchmark cannot take
// ends it before it generates any input, with one line on standard error
// that names the benchmark and the problem, and exit status 2: a long run
// never starts from a misread argument, and a script tells a refused command
// line from a run that failed (status 1).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vesk::bench {

class CommandLine {
 public:
  CommandLine(std::string_view program, int argc, char** argv, const std::string& usage)
      : program_(program), arguments_(argv + 1, argv + argc) {
    for (const std::string_view argument : arguments_) {
      if (argument == "--help" || argument == "-h") {
        std::fputs(usage.c_str(), stdout);
        std::exit(0);
      }
    }
  }

  const std::vector<std::string_view>& arguments() const { return arguments_; }

  [[noreturn]] void fail(const std::string& problem) const {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program_.size()), program_.data(), problem.c_str());
    std::exit(2);
  }

  // A word that starts with '-' and then no digit; "-5" is a negative
  // number, for count() to refuse as one.
  static bool is_option(std::string_view argument) {
    return argument.size() > 1 && argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
  }

  // Every argument, for a benchmark that takes at most `most` and no option.
  const std::vector<std::string_view>& positional(std::size_t most) const {
    for (const std::string_view argument : arguments_) {
      if (is_option(argument)) fail("unknown option '" + std::string(argument) + "'");
    }
    if (arguments_.size() > most) {
      fail("too many arguments: " + std::to_string(arguments_.size()) + ", at most " + std::to_string(most));
    }
    return arguments_;
  }

  // A whole number from `least` to `most` written in decimal digits alone:
  // strtoull would take a sign, leading spaces and trailing garbage, and
  // wrap "-1" round to the largest count.
  std::uint64_t count(std::string_view what, std::string_view text, std::uint64_t least,
                      std::uint64_t most = std::numeric_limits<std::uint64_t>::max()) const {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc::invalid_argument || stop != end) {
      fail(std::string(what) + " must be a whole number, not '" + std::string(text) + "'");
    }
    if (error == std::errc::result_out_of_range || value > most) {
      fail(std::string(what) + " must be at most " + std::to_string(most) + ", not '" + std::string(text) + "'");
    }
    if (value < least) {
      fail(std::string(what) + " must be at least " + std::to_string(least) + ", not '" + std::string(text) + "'");
    }
    return value;
  }

 private:
  std::string_view program_;
  std::vector<std::string_view> arguments_;
};

// Names as a message lists them: 'a', 'b', 'c'.
inline std::string quoted_list(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += "'" + name + "'";
  }
  return list;
}

}  // namespace vesk::bench
