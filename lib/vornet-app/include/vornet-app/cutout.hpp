#pragma once
// Cut-outs of sheets for agents: one slot that keeps the last request with its
// running "sheet-cutout" job or its answer, so that polling the same request
// never renders twice.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-app/job.hpp"
#include "vornet-content/export/marks.hpp"
#include "vornet-view/sheet/cutout.hpp"

namespace vornet::app::cutout {

using Request = view::sheet::cutout::CutoutRequest;
using Cutout = view::sheet::cutout::Cutout;
using Shared = std::shared_ptr<const Cutout>;

// Marks to draw, with the key that alone tells two sets of marks apart.
struct Marks {
  std::uint64_t key = 0;
  content::marks::Marks marks;
};

struct Pending {};
using Answer = std::variant<Pending, Shared, Failure>;

struct Slot {
  bool marked = false;
  std::uint64_t key = 0;
  std::uint64_t session = 0;
  Request request;
  std::optional<Job<std::expected<Cutout, Failure>>> job;
  std::optional<std::variant<Shared, Failure>> done;
};

// The failure of a cut-out worker's result.
Failure failure_of(const view::sheet::cutout::CutoutFailure& failure);

}  // namespace vornet::app::cutout
