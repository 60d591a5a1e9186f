#pragma once
// The viewport's fixed GPU resources (render target, shadow maps) accounted
// against the budget before they exist, stepped down under memory pressure and
// held after retirement until the GPU has finished with them.
#include "vornet-render/bridge.hpp"
#include "vornet-render/receipts.hpp"

namespace vornet::render {

struct TargetQuality {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t samples = 1;
  bool depth_pyramid = false;
  bool enhanced = false;
  bool ambient_occlusion = false;
  bool atmosphere = false;
  bool temporal_antialiasing = false;
  friend bool operator==(const TargetQuality&, const TargetQuality&) = default;

  // (host, device) bytes, or an overflow message.
  [[nodiscard]] Outcome<std::pair<std::uint64_t, std::uint64_t>> bytes() const;
  [[nodiscard]] std::optional<TargetQuality> lower() const;
};

struct ShadowQuality {
  std::uint64_t cascades = 2;
  std::uint32_t resolution = 1;
  bool enabled = false;
  friend bool operator==(const ShadowQuality&, const ShadowQuality&) = default;
};

inline constexpr std::size_t kMaxFixedRetiring = 64;
inline constexpr const char* kWaitingToRetire = "Model viewport paused: waiting for fixed GPU resources to retire";
inline constexpr const char* kMinimumTarget =
    "Model viewport paused: minimum render target cannot fit the current memory budget; close other content or retry "
    "after memory pressure subsides.";

class FixedMemory {
 public:
  Outcome<void> startup(const std::shared_ptr<content::PreparationBudget>& budget);
  // Once per frame: reviews the target and shadow requests; the outcome is the
  // report's error text for the frame (none on success).
  Outcome<void> sync(const ModelBridge& bridge, const ModelReport& report, const GpuCompletion& clock);
  Outcome<void> update_shadow(ShadowQuality request, const std::shared_ptr<content::PreparationBudget>& budget,
                              const GpuCompletion& clock);
  void collect(const GpuCompletion& clock);
  // Reserves the sky image's bytes (targets class) and makes them the sky
  // reservation, retiring the previous one; refused while too many fixed
  // reservations wait to retire, or with the budget's text.
  Outcome<void> replace_sky_resources(const std::shared_ptr<content::PreparationBudget>& budget,
                                      const GpuCompletion& clock, std::uint64_t host, std::uint64_t device);
  // Retires the sky reservation without a replacement (nothing when none is held).
  Outcome<void> retire_sky(const GpuCompletion& clock);
  [[nodiscard]] bool holds_sky() const { return sky_.has_value(); }
  // The sky detail images' reservation (targets class), made before they exist.
  Outcome<void> reserve_sky_detail(const std::shared_ptr<content::PreparationBudget>& budget,
                                   const GpuCompletion& clock, std::uint64_t host, std::uint64_t device);
  Outcome<void> retire_sky_detail(const GpuCompletion& clock);
  [[nodiscard]] bool holds_sky_detail() const { return sky_detail_.has_value(); }
  // What the device can run, set once at start-up: ambient occlusion and the
  // atmosphere of physical daylight are only requested where they can run.
  void set_capabilities(bool ambient_occlusion, bool physical_daylight) {
    ambient_occlusion_capable_ = ambient_occlusion;
    physical_capable_ = physical_daylight;
  }

  [[nodiscard]] std::optional<TargetQuality> target() const {
    return target_ ? std::optional(target_->quality) : std::nullopt;
  }
  [[nodiscard]] std::optional<ShadowQuality> shadow() const {
    return shadow_ ? std::optional(shadow_->quality) : std::nullopt;
  }
  [[nodiscard]] std::size_t retiring() const { return retiring_.size(); }
  [[nodiscard]] bool holds_nothing() const {
    return !target_ && retiring_.empty() && (!shadow_ || !shadow_->quality.enabled);
  }
  [[nodiscard]] bool over_target() const { return over_target_; }

 private:
  template <typename Q>
  struct Slot {
    content::Reservation reservation;
    std::uint64_t marker;
    Q quality;
  };
  Outcome<void> retire(content::Reservation reservation, const GpuCompletion& clock);
  Outcome<void> review_target(const TargetQuality& request, const std::shared_ptr<content::PreparationBudget>& budget,
                              const GpuCompletion& clock);
  Outcome<void> release_all(const std::shared_ptr<content::PreparationBudget>& budget, const GpuCompletion& clock);

  std::vector<std::pair<std::uint64_t, content::Reservation>> retiring_;
  std::optional<ShadowQuality> shadow_request_;
  std::optional<Slot<ShadowQuality>> shadow_;
  std::optional<Slot<TargetQuality>> target_;
  std::optional<content::Reservation> sky_;
  std::optional<content::Reservation> sky_detail_;
  bool ambient_occlusion_capable_ = false;
  bool physical_capable_ = false;
  std::uint64_t next_review_ = 0;
  std::optional<TargetQuality> target_request_;
  bool regional_ = false;
  bool over_target_ = false;
};

}  // namespace vornet::render
