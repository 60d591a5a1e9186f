#pragma once
// The retry record of one failed item (a sheet tile, for example): transient
// failures are asked for again after a doubling back-off, permanent ones never.
#include <chrono>
#include <optional>
#include <string>

#include "vornet-content/error.hpp"

namespace vornet::content::retry {

inline constexpr double kMinDelaySeconds = 1.0;
inline constexpr double kMaxDelaySeconds = 30.0;

// True for the kinds that may succeed when simply asked again.
bool transient(ErrorKind kind);

struct Failure {
  // Seconds on the caller's clock from which the item may be asked for again;
  // present only for transient failures.
  std::optional<double> retry_at;
  // The display text of the error.
  std::string message;
  // The back-off of the last scheduled retry, 0 until one is recorded.
  double delay = 0.0;
  ErrorKind kind = ErrorKind::Internal;

  static Failure from(const Error& error);

  // Schedules the next retry against the caller's earlier record of the same
  // item: the delay doubles from 1 s up to 30 s. Permanent failures are left
  // alone. Returns the retry time.
  std::optional<double> record(const Failure* previous, double now);

  // Time left until the retry, never negative; absent for permanent failures.
  [[nodiscard]] std::optional<std::chrono::nanoseconds> remaining(double now) const;
};

}  // namespace vornet::content::retry
