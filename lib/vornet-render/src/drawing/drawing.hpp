#pragma once
// A published drawing shown in the model: its compressed image admitted and
// made resident first, then a six-vertex sheet on the drawing's four corners,
// sampled inside the drawing's content and blended at the user's
// transparency. Removed sheets keep their memory until the GPU is done.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vornet-render/bridge.hpp"
#include "vornet-render/completion.hpp"
#include "section/material.hpp"

namespace vornet::render::model {
struct MainState;
}

namespace vornet::render::model::drawing {

// The sampling block (32 bytes): content and texture sizes, and the plane.
struct Sampling {
  std::array<float, 4> dimensions{};  // content width, height, texture width, height
  std::array<float, 4> plane{};
  friend bool operator==(const Sampling&, const Sampling&) = default;
};
// The stored plane, or when a corner lies off it by more than 2^-20
// (relative), the same normal moved through corner 0.
Sampling sampling(const DrawingOverlay& overlay);
// 1 - min(t, 100) / 100.
float opacity(std::uint8_t transparency);

struct Sheet {
  MeshId mesh = 0;
  ImageId image = 0;
  Sampling sampling;
  content::Reservation reservation;  // the resident texture
  std::shared_ptr<const OverlayImage> source;
  std::array<std::array<float, 3>, 4> corners{};
  bool hidden = false;  // parked while a model opens
};

struct Prepared {
  std::shared_ptr<const OverlayImage> source;
  ImageId image = 0;
  content::Reservation resident;
  content::Reservation staging;
};

struct DrawingState {
  std::optional<Prepared> prepared;
  std::optional<Sheet> shown;
  std::optional<std::pair<const ModelScene*, Sheet>> parked;
  std::optional<const ModelScene*> scene;  // the scene `shown` was confirmed for
  Retiring retired_sheets;
  Retiring retired_staging;
  bool ready = true;     // the wanted drawing (or none) can be shown now
  bool resident = false;  // the prepared image is on the GPU (render side)
  float opacity = 0.55f;
  std::optional<std::string> refused;  // why the overlay cannot be shown
};

inline constexpr const char* kTooLarge = "Drawing overlay exceeds the device's largest texture";
inline constexpr const char* kNoFormat = "Drawing overlay compression is not supported by this device";

// First in the presentation chain: admits and uploads the wanted image and
// sweeps released memory; sets `ready`.
void prepare(MainState& main, const ModelBridge& bridge, const GpuCompletion& clock);
// After highlighting: builds, parks, restores and removes the sheet.
void sync(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);

}  // namespace vornet::render::model::drawing
