#pragma once
// The path-traced still's hold on the live viewport. While a still of the
// current view is shown, the live camera may stop drawing: the still keeps
// the view it was made of, and the viewport compares the bridge's view with
// it every frame. A main-world resource, absent when no still is open.
#include <cstdint>
#include <optional>

#include "vornet-render/bridge.hpp"

namespace vornet::render {

class Still {
 public:
  // The view the still shows: the model, camera and viewport size it was made of.
  struct View {
    std::uint64_t generation = 0;
    const ModelScene* scene = nullptr;
    ModelCamera camera;
    std::uint32_t width = 0, height = 0;
    bool unlit = false;
    std::vector<std::uint8_t> hidden_groups;
    friend bool operator==(const View&, const View&) = default;
  };

  // Records the bridge's current view as the still's.
  void freeze(const ModelBridge& bridge) { view_ = view_of(bridge); }
  // Whether the still's view is the bridge's current view; when it is not,
  // the still forgets its view, so the viewport stays live from then on.
  bool pauses_viewport(const ModelBridge& bridge) {
    if (view_ && *view_ == view_of(bridge)) return true;
    view_.reset();
    return false;
  }
  [[nodiscard]] bool holds_view() const { return view_.has_value(); }

 private:
  static View view_of(const ModelBridge& bridge) {
    const auto& p = bridge.presentation;
    return {p.generation, p.scene.get(), p.camera, bridge.viewport_width, bridge.viewport_height, p.unlit, p.hidden_groups};
  }
  std::optional<View> view_;
};

}  // namespace vornet::render
