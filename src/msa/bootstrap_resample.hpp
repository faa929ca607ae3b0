// One bootstrap replicate of an encoded alignment: n_sites column positions
// drawn uniformly with replacement, every row taking the codes at those
// positions in draw order. Each call seeds its own generator from the
// operating system, so replicates are independent draws and runs are not
// reproducible; there is no seed setting.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "msa/msa.hpp"

namespace vesk {

// Fails, building nothing, with "RNG error: OS Error: {errno}" when no seed
// can be had.
Result<Msa> bootstrap_resample(const Msa& msa);

namespace detail {

// The full 128-bit products that wyrand and the bounded draw are defined by.
__extension__ using Uint128 = unsigned __int128;

// wyrand: every draw advances the state, accepted or rejected.
class Wyrand {
 public:
  explicit Wyrand(std::uint64_t seed) noexcept : state_(seed) {}

  std::uint64_t next() noexcept {
    state_ += 0xA0761D6478BD642Full;
    const Uint128 product = static_cast<Uint128>(state_) * static_cast<Uint128>(state_ ^ 0xE7037ED1A0B428DBull);
    return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
  }

  // A position below m by Lemire's multiply-and-reject method.
  std::uint64_t below(std::uint64_t m) noexcept {
    Uint128 product = static_cast<Uint128>(next()) * m;
    if (static_cast<std::uint64_t>(product) < m) {
      const std::uint64_t threshold = (0 - m) % m;  // (2^64 - m) mod m
      while (static_cast<std::uint64_t>(product) < threshold) {
        product = static_cast<Uint128>(next()) * m;
      }
    }
    return static_cast<std::uint64_t>(product >> 64);
  }

 private:
  std::uint64_t state_;
};

// The m column positions of one replicate drawn from one seed.
std::vector<std::uint64_t> draw_columns(std::uint64_t seed, std::uint64_t m);

// The 8 seed bytes (little-endian) or the errno of the failed request.
// Replaceable so that tests can fix the seed or make the source fail.
using SeedSource = Result<std::uint64_t, int> (*)();
Result<std::uint64_t, int> os_seed();
SeedSource set_seed_source(SeedSource source);

}  // namespace detail
}  // namespace vesk
