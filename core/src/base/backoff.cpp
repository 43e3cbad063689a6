/*
 * Computes retry delays that double with each attempt up to a cap, then picks a value spread
 * evenly over the upper half of that ceiling, using kernel randomness.
 */
#include "tessaron/core/base/backoff.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace tessaron::core {
namespace {

// 53 random bits as a fraction 0 <= r < 1, from the kernel's CSPRNG (OpenSSL's as fallback).
double secure_unit_fraction() {
  std::uint64_t bits = 0;
  auto* out = reinterpret_cast<unsigned char*>(&bits);
  std::size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = getrandom(out + got, sizeof bits - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  // If getrandom stopped before filling all eight bytes, RAND_bytes overwrites the whole word; if
  // that fails too, the fraction is 0 and the delay is exactly half the ceiling.
  if (got < sizeof bits && RAND_bytes(out, sizeof bits) != 1) bits = 0;
  // The top 53 bits fit a double's mantissa exactly, and scaling by 2^-53 keeps the result
  // strictly below 1.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace

std::chrono::nanoseconds backoff_ceiling(std::uint32_t attempt, std::chrono::nanoseconds base,
                                         std::chrono::nanoseconds cap) {
  using ns = std::chrono::nanoseconds;
  base = std::max(base, ns::zero());
  cap = std::max(cap, ns::zero());
  // Attempts 0 and 1 both use factor 1, and the doubling stops at 2^16; with base 5 s and cap 120
  // s, attempt 5 gives 80 s and attempt 6 gives 120 s.
  const std::uint32_t k = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 16);
  const ns::rep factor = ns::rep{1} << k;
  // When base times factor would overflow the nanosecond count, the result is taken to be at or
  // above the cap.
  if (base.count() > std::numeric_limits<ns::rep>::max() / factor) return cap;
  return std::min(ns(base.count() * factor), cap);
}

std::chrono::nanoseconds backoff_delay(std::uint32_t attempt, std::chrono::nanoseconds base,
                                       std::chrono::nanoseconds cap) {
  const std::chrono::nanoseconds d = backoff_ceiling(attempt, base, cap);
  const std::chrono::nanoseconds half(d.count() / 2);
  const double half_seconds = static_cast<double>(half.count() / 1'000'000'000) +
                              static_cast<double>(half.count() % 1'000'000'000) / 1e9;
  const double jitter_seconds = half_seconds * secure_unit_fraction();
  const auto jitter = std::chrono::nanoseconds(std::llround(jitter_seconds * 1e9));
  // A ceiling of 120 s gives 60 s plus a jitter of 0 to 60 s; the min guards against rounding past
  // the half.
  return half + std::min(jitter, half);
}

}  // namespace tessaron::core
