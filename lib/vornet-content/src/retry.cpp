#include "vornet-content/retry.hpp"

#include <cmath>
#include <limits>

namespace vornet::content::retry {

bool transient(ErrorKind kind) {
  return kind == ErrorKind::Cancelled || kind == ErrorKind::Io || kind == ErrorKind::ResourceLimit;
}

Failure Failure::from(const Error& error) {
  Failure failure;
  failure.message = error.display();
  failure.kind = error.kind;
  failure.delay = 0.0;
  if (transient(error.kind)) failure.retry_at = 0.0;
  return failure;
}

std::optional<double> Failure::record(const Failure* previous, double now) {
  if (!retry_at) return retry_at;
  const double doubled = previous != nullptr ? previous->delay * 2.0 : 0.0;
  // fmax/fmin drop a NaN operand, so a damaged previous delay restarts at 1 s.
  delay = std::fmin(std::fmax(doubled, kMinDelaySeconds), kMaxDelaySeconds);
  retry_at = now + delay;
  return retry_at;
}

std::optional<std::chrono::nanoseconds> Failure::remaining(double now) const {
  if (!retry_at) return std::nullopt;
  const double seconds = std::fmax(*retry_at - now, 0.0);  // NaN becomes 0
  const double nanos = seconds * 1e9;
  // A retry time beyond what a duration holds waits "forever" instead of wrapping.
  constexpr auto kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  if (!(nanos < static_cast<double>(kMax))) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(nanos));
}

}  // namespace vornet::content::retry
