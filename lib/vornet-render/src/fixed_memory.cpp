/*
 * Keeps the byte reservations for the render targets, the shadow maps and the sky, at a quality
 * the memory budget admits. sync builds the wanted quality from the presentation; review_target
 * and update_shadow try it and step down until a reservation succeeds. What is replaced is not
 * given back at once: retire parks it in retiring_ behind a GPU marker, and collect drops it once
 * the clock has passed that marker. The list is bounded, so the paths that reserve refuse while it
 * is full. Target and shadow share next_review_, which sets when a lowered quality is tried again.
 */
#include "vornet-render/fixed_memory.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "u64.hpp"

namespace vornet::render {

namespace {
// Saturates because markers are built with it: a wrapped sum would be a small marker that looks
// long passed. sat_add(kMax - 1, 5) gives kMax.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  if (a != 0 && b > kMax / a) return false;
  out = a * b;
  return true;
}
bool add(std::uint64_t& total, std::uint64_t more) {
  if (total > kMax - more) return false;
  total += more;
  return true;
}
}  // namespace

// Gives host bytes first and device bytes second, the order reserve_resource takes them in.
// Overflow is an error, so a huge target cannot pass as a small one.
Outcome<std::pair<std::uint64_t, std::uint64_t>> TargetQuality::bytes() const {
  std::uint64_t p = std::uint64_t{width} * height;
  std::uint64_t s = samples;
  // One sample gives d = 5 and o = 4 * 5 + 10 = 30 bytes per pixel, four samples d = 15 and o =
  // 60; enhanced shading adds 8 or 24 to these.
  std::uint64_t d = s <= 1 ? 2 * s + 3 : 3 * s + 3;
  std::uint64_t e = s <= 1 ? 8 : 4 * s + 8;
  std::uint64_t o = 4 * d + (s == 1 ? 10 : 0) + (enhanced ? e : 0) + (ambient_occlusion ? 24 : 0) +
                    (temporal_antialiasing ? 24 : 0);
  std::uint64_t pyramid = 0, device = 0, colour = 0;
  if (depth_pyramid && !mul(p, 8, pyramid)) return std::unexpected("Model depth pyramid storage overflow");
  if (!mul(p, o, colour)) return std::unexpected("Model target storage overflow");
  device = pyramid;
  if (!add(device, colour)) return std::unexpected("Model target storage overflow");
  if (atmosphere) {
    std::uint64_t h = height < 8 ? 0 : std::min<std::uint64_t>(height, 256);
    if (!add(device, 6 * std::uint64_t{width} * h + 16'777'216)) return std::unexpected("Model target storage overflow");
  }
  if (!add(device, 1'048'648)) return std::unexpected("Model target storage overflow");
  // Rows round up to 256 bytes: a width of 100 needs 400 and takes 512, while 1920 needs 7680 and
  // keeps it.
  std::uint64_t pitch = (4 * std::uint64_t{width} + 255) / 256 * 256;
  std::uint64_t upload = 0, host = 0;
  if (!mul(pitch, height, upload)) return std::unexpected("Model target upload overflow");
  host = upload;
  // 12 * p cannot wrap: o is at least 12, and p * o was found to fit above.
  if (!add(host, 12 * p) || (atmosphere && !add(host, 16'777'216)) || !add(host, 1'048'576))
    return std::unexpected("Model target host storage overflow");
  return std::pair{host, device};
}

// Gives up one thing per call, features and samples before pixels. Sizes halve rounding up, so
// 1920x1080 passes 960x540, 480x270, 240x135 and 120x68 and ends at 60x34, where both sides are
// within 64. Each step shrinks something, which is what ends the loop in review_target.
std::optional<TargetQuality> TargetQuality::lower() const {
  TargetQuality q = *this;
  if (q.ambient_occlusion) q.ambient_occlusion = false;
  else if (q.atmosphere) q.atmosphere = false;
  else if (q.depth_pyramid) q.depth_pyramid = false;
  else if (q.temporal_antialiasing) q.temporal_antialiasing = false;
  else if (q.samples > 1) q.samples /= 2;
  else if (q.enhanced) q.enhanced = false;
  else if (q.width <= 64 && q.height <= 64) return std::nullopt;
  else {
    q.width = std::max<std::uint32_t>(1, (q.width + 1) / 2);
    q.height = std::max<std::uint32_t>(1, (q.height + 1) / 2);
  }
  return q;
}

// Reserves the disabled one-pixel shadow, 4 bytes, ahead of the first frame. With no shadow held
// yet nothing is retired, so the fresh clock only supplies the slot's marker.
Outcome<void> FixedMemory::startup(const std::shared_ptr<content::PreparationBudget>& budget) {
  GpuCompletion fresh;
  return update_shadow({2, 1, false}, budget, fresh);
}

// Holds the reservation for five more submissions, as frames in flight may still use its memory:
// at submitted 100 the marker is 105. raise_retirement passes the marker to the clock.
Outcome<void> FixedMemory::retire(content::Reservation reservation, const GpuCompletion& clock) {
  if (auto moved = reservation.phase(content::ReservationPhase::PendingRelease); !moved)
    return std::unexpected(moved.error().detail);
  std::uint64_t g = sat_add(clock.submitted(), 5);
  clock.raise_retirement(g);
  retiring_.emplace_back(g, std::move(reservation));
  return {};
}

void FixedMemory::collect(const GpuCompletion& clock) {
  std::erase_if(retiring_, [&](const auto& e) { return clock.released(e.first); });
}

Outcome<void> FixedMemory::sync(const ModelBridge& bridge, const ModelReport& report, const GpuCompletion& clock) {
  collect(clock);
  auto settle = [&](content::Reservation& r, std::uint64_t marker) -> Outcome<void> {
    if (!clock.released(marker)) return {};
    if (auto moved = r.phase(content::ReservationPhase::Allocated); !moved) return std::unexpected(moved.error().detail);
    return {};
  };
  if (target_)
    if (auto r = settle(target_->reservation, target_->marker); !r) return r;
  if (shadow_)
    if (auto r = settle(shadow_->reservation, shadow_->marker); !r) return r;
  const auto& p = bridge.presentation;
  bool regional = report.presented_scene && report.presented_scene->regional();
  if (regional != regional_) {
    regional_ = regional;
    next_review_ = 0;
  }
  auto usage = bridge.budget->usage();
  if (!usage) return std::unexpected(usage.error().detail);
  auto over = usage->over_target();
  over_target_ = over.cpu > 0 || over.gpu > 0;
  if (over_target_) next_review_ = 0;
  if (!p.scene || (!bridge.viewport_shown && !p.opening)) return release_all(bridge.budget, clock);
  if (bridge.viewport_width > bridge.max_texture_dimension || bridge.viewport_height > bridge.max_texture_dimension)
    return std::unexpected(fmt::format("Native 3D viewport exceeds the GPU texture limit of {} pixels per side", bridge.max_texture_dimension));
  TargetQuality request;
  request.width = std::max<std::uint32_t>(bridge.viewport_width, 1);
  request.height = std::max<std::uint32_t>(bridge.viewport_height, 1);
  request.samples = bridge.samples == 2 || bridge.samples == 4 || bridge.samples == 8 ? bridge.samples : 1;
  request.enhanced = p.enhanced_shading && !p.unlit;
  request.temporal_antialiasing = p.edge_smoothing == EdgeSmoothing::Taa;
  request.ambient_occlusion = request.enhanced && ambient_occlusion_capable_ && request.width >= 16 &&
                              request.height >= 16 && request.samples < 2;
  // Physical daylight: enhanced shading under the sky backdrop, on a device
  // that runs the atmosphere, unless a sky preview stands in for the sky.
  request.atmosphere = request.enhanced && physical_capable_ && p.backdrop == Backdrop::Sky &&
                       !(p.sky_preview && *p.sky_preview < 10);
  // Outside regional scenes, shadows wait until the scene asked for is the one presented; until
  // then the request stays at one disabled pixel.
  bool wanted = p.sun_elevation > 0 && p.shadows && (regional_ || report.presented_scene == p.scene);
  static constexpr std::uint64_t kCascades[] = {2, 4, 2, 4, 4, 4};
  ShadowQuality shadow{kCascades[static_cast<std::size_t>(p.shadow_quality)], 1, false};
  if (wanted && !p.unlit) {
    shadow.resolution = resolution_at_limit(p.shadow_quality, bridge.max_texture_dimension);
    shadow.enabled = true;
  }
  // An unchanged request waits for the review, which lets a target lowered for lack of memory
  // climb back.
  if (!(target_request_ == request && target_ && !clock.released(next_review_))) {
    target_request_ = request;
    if (auto r = review_target(request, bridge.budget, clock); !r) return r;
  }
  if (auto r = update_shadow(shadow, bridge.budget, clock); !r) return r;
  // Moved only after target and shadow have both tested it; an error above returns first and
  // leaves a due review due. At submitted 1000 the next waits for 1120.
  if (clock.released(next_review_)) next_review_ = sat_add(clock.submitted(), 120);
  return {};
}

Outcome<void> FixedMemory::review_target(const TargetQuality& request,
                                         const std::shared_ptr<content::PreparationBudget>& budget,
                                         const GpuCompletion& clock) {
  if (retiring_.size() >= kMaxFixedRetiring) {
    if (target_ && target_->quality == request) return {};
    return std::unexpected(kWaitingToRetire);
  }
  if (target_ && target_->quality == request) return {};
  TargetQuality candidate = request;
  for (;;) {
    auto bytes = candidate.bytes();
    if (!bytes) return std::unexpected(bytes.error());
    auto r = budget->reserve_resource(content::ResourceClass::Targets, bytes->first, bytes->second);
    if (r) {
      // The new reservation is taken before the old one retires, so the budget must hold both for
      // a while.
      auto old = std::move(target_);
      target_.emplace(Slot<TargetQuality>{std::move(*r), sat_add(clock.submitted(), 2), candidate});
      if (old) return retire(std::move(old->reservation), clock);
      return {};
    }
    if (regional_) return std::unexpected(r.error().detail);
    auto lower = candidate.lower();
    if (!lower) return std::unexpected(kMinimumTarget);
    // Whatever ranks above the held quality was refused, and the next one down is already held, so
    // it stays.
    if (target_ && *lower == target_->quality) return {};
    candidate = *lower;
  }
}

// Steps down from the request: two cascades at the same resolution, then half the resolution with
// the requested cascades again. Four cascades at 2048 take 2048 * 2048 * 4 * 4 bytes, 64 MiB; the
// next steps are 32, 16, 8, 4 and 2 MiB, then the disabled pixel.
Outcome<void> FixedMemory::update_shadow(ShadowQuality request, const std::shared_ptr<content::PreparationBudget>& budget,
                                         const GpuCompletion& clock) {
  if (shadow_request_ == request && shadow_ && !clock.released(next_review_)) return {};
  shadow_request_ = request;
  ShadowQuality candidate = request;
  for (;;) {
    if (shadow_ && shadow_->quality == candidate) return {};
    if (retiring_.size() >= kMaxFixedRetiring) return std::unexpected(kWaitingToRetire);
    auto usage = budget->usage();
    if (!usage) return std::unexpected(usage.error().detail);
    auto attempt = [&](ShadowQuality q) -> std::optional<Outcome<void>> {
      std::uint64_t layers = q.enabled ? q.cascades : 1;
      std::uint64_t bytes = std::uint64_t{q.resolution} * q.resolution * 4 * layers;
      // Keeps shadows to a quarter of the device limit: with a limit of 256 MiB, 64 MiB still
      // passes. Regional scenes skip this cap, but fail outright instead of stepping down.
      if (!regional_ && bytes > usage->device_limit / 4) return std::nullopt;
      auto r = budget->reserve_resource(content::ResourceClass::Targets, 0, bytes);
      if (!r) {
        if (regional_) return Outcome<void>(std::unexpected(r.error().detail));
        return std::nullopt;
      }
      auto old = std::move(shadow_);
      shadow_.emplace(Slot<ShadowQuality>{std::move(*r), sat_add(clock.submitted(), 2), q});
      if (old) return retire(std::move(old->reservation), clock);
      return Outcome<void>{};
    };
    if (auto done = attempt(candidate)) return *done;
    if (candidate.cascades >= 3)
      if (auto done = attempt({2, candidate.resolution, candidate.enabled})) return *done;
    if (candidate.resolution > 512) {
      candidate.resolution /= 2;
      candidate.cascades = request.cascades;
    } else if (candidate.enabled) {
      candidate = {2, 1, false};
    } else {
      return std::unexpected("Model shadows paused: fixed shadow storage cannot fit the current memory budget");
    }
  }
}

Outcome<void> FixedMemory::release_all(const std::shared_ptr<content::PreparationBudget>& budget,
                                       const GpuCompletion& clock) {
  if (retiring_.size() >= kMaxFixedRetiring) return std::unexpected(kWaitingToRetire);
  if (target_) {
    auto old = std::move(target_);
    // A moved-from optional still counts as filled; without the reset target_ would pass for a
    // held target.
    target_.reset();
    if (auto r = retire(std::move(old->reservation), clock); !r) return r;
  }
  target_request_.reset();
  next_review_ = 0;
  if (auto r = update_shadow({2, 1, false}, budget, clock); !r) return r;
  if (shadow_ && shadow_->quality.enabled) {
    auto old = std::move(shadow_);
    shadow_.reset();
    return retire(std::move(old->reservation), clock);
  }
  return {};
}

// One slot serves the preview, authored and procedural skies of environment::sync. A refusal
// leaves the old reservation in place, so the caller can go on showing the old sky.
Outcome<void> FixedMemory::replace_sky_resources(const std::shared_ptr<content::PreparationBudget>& budget,
                                                 const GpuCompletion& clock, std::uint64_t host, std::uint64_t device) {
  if (retiring_.size() >= kMaxFixedRetiring) return std::unexpected(kWaitingToRetire);
  auto r = budget->reserve_resource(content::ResourceClass::Targets, host, device);
  if (!r) return std::unexpected(r.error().detail);
  auto old = std::exchange(sky_, std::move(*r));
  if (old) return retire(std::move(*old), clock);
  return {};
}

Outcome<void> FixedMemory::reserve_sky_detail(const std::shared_ptr<content::PreparationBudget>& budget,
                                              const GpuCompletion& clock, std::uint64_t host, std::uint64_t device) {
  if (retiring_.size() >= kMaxFixedRetiring) return std::unexpected(kWaitingToRetire);
  auto r = budget->reserve_resource(content::ResourceClass::Targets, host, device);
  if (!r) return std::unexpected(r.error().detail);
  auto old = std::exchange(sky_detail_, std::move(*r));
  if (old) return retire(std::move(*old), clock);
  return {};
}

Outcome<void> FixedMemory::retire_sky_detail(const GpuCompletion& clock) {
  if (!sky_detail_) return {};
  auto old = std::move(*sky_detail_);
  sky_detail_.reset();
  return retire(std::move(old), clock);
}

// Retires without a successor and without testing the list's limit, so the list can grow past it;
// the >= tests in the other methods cover that.
Outcome<void> FixedMemory::retire_sky(const GpuCompletion& clock) {
  if (!sky_) return {};
  auto old = std::move(*sky_);
  sky_.reset();
  return retire(std::move(old), clock);
}

}  // namespace vornet::render
