/*
 * Builds one bootstrap replicate: a seed from the current seed source, m column positions drawn by
 * wyrand, and each row rebuilt from those columns and appended under its own identifier. The seed
 * source is a process-wide atomic function pointer, so tests can swap it while replicates are
 * drawn.
 */
#include "msa/bootstrap_resample.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vesk {
namespace detail {
namespace {

std::atomic<SeedSource> g_seed_source{&os_seed};

}  // namespace

Result<std::uint64_t, int> os_seed() {
  unsigned char bytes[8] = {};
  std::size_t filled = 0;
  // The kernel's generator only: a signal may interrupt the request, which
  // is then repeated; no weaker source is ever used instead.
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  std::uint64_t seed = 0;
  // Bytes are folded from the last to the first, so bytes[0] ends up as the lowest byte:
  // little-endian whatever the machine.
  for (int k = 7; k >= 0; --k) seed = (seed << 8) | bytes[k];
  return seed;
}

// A null source restores os_seed; the previous source is returned so that a caller can put it
// back.
SeedSource set_seed_source(SeedSource source) { return g_seed_source.exchange(source != nullptr ? source : &os_seed); }

std::vector<std::uint64_t> draw_columns(std::uint64_t seed, std::uint64_t m) {
  Wyrand generator(seed);
  std::vector<std::uint64_t> columns(m);
  for (std::uint64_t& column : columns) column = generator.below(m);
  return columns;
}

}  // namespace detail

Result<Msa> bootstrap_resample(const Msa& msa) {
  const Result<std::uint64_t, int> seed = detail::g_seed_source.load()();
  if (!seed) return fail("RNG error: OS Error: " + std::to_string(seed.error()));

  const std::uint64_t m = msa.n_sites;
  const std::vector<std::uint64_t> columns = detail::draw_columns(*seed, m);
  Msa replicate;
  replicate.identifiers.reserve(msa.sequences.size());
  replicate.sequences.reserve(msa.sequences.size());
  for (std::size_t j = 0; j < msa.sequences.size(); ++j) {
    const CodeRow& source = msa.sequences[j];
    // Each row must reach column m - 1, the largest position below() can give; with m = 0 every
    // row is empty.
    if (source.size() < m) panic("column position beyond the end of a source row");
    CodeRow row(m);
    for (std::uint64_t k = 0; k < m; ++k) row[k] = source[columns[k]];
    Result<void> appended = append_row(replicate, msa.identifiers[j], std::move(row));
    if (!appended) panic("replicate row of the wrong length: " + appended.error());
  }
  return replicate;
}

}  // namespace vesk
