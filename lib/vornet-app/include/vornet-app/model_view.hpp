#pragma once
// The state behind the 3D view: the model camera, the lighting environment,
// the sun study, tag and zone visibility, the saved view last shown, walking,
// the explore guide and the navigation help card; and what the renderer is
// handed each frame.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-app/job.hpp"
#include "vornet-model/visibility.hpp"
#include "vornet-sun/sun.hpp"
#include "vornet-view/scene/camera.hpp"
#include "vornet-view/scene/collision.hpp"
#include "vornet-view/scene/environment.hpp"
#include "vornet-view/scene/walker.hpp"

namespace vornet::app::application {

using Scene = std::shared_ptr<const view::ModelScene>;
using WeakScene = std::weak_ptr<const view::ModelScene>;

// The camera of a fresh state: looking at the model from the south-east, a
// little from above.
view::ModelCamera initial_camera();

namespace sunlight {

struct Site {
  double latitude = 0;
  double longitude = 0;
  double north = 0;
  std::int32_t utc_offset = 0;  // minutes, the standard offset
  std::optional<std::string> place;
};

struct Range {
  sun::Instant start = 0;
  sun::Instant end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Playback {
  Range range;
  std::chrono::nanoseconds elapsed{0};
  std::chrono::nanoseconds length{0};
};

// The sun library's refusals as failures.
Failure failure_of(sun::Error error);

// The sun study of the shown model.
struct Sunlight {
  bool north_valid = false;
  double north = 0;
  std::optional<Site> site;
  std::optional<Failure> site_failure;  // why the site is unknown, when recorded
  std::optional<sun::Instant> instant;
  std::optional<std::int64_t> minute;
  std::optional<sun::SolarPosition> position;
  std::optional<Failure> failure;
  std::optional<Playback> playback;
  std::uint32_t rate = 20;  // seconds a playback lasts, 1 to 600
  std::uint64_t changes = 0;
  struct Source {
    WeakScene scene;
    bool entry = false;
    std::uint64_t content = 0;
  };
  std::optional<Source> source;
  bool following = false;
  bool geographic = false;
  bool summer_time = false;

  [[nodiscard]] std::expected<Site, Failure> known_site() const;
  [[nodiscard]] std::expected<std::int32_t, Failure> effective_offset() const;
  [[nodiscard]] std::expected<Range, Failure> playback_range() const;
  [[nodiscard]] std::expected<Range, Failure> playback_range_for_date(const sun::Date& date) const;
  // Back to the initial value, keeping the rate; the change counter advances.
  void reset();
  // Playback ends, the clock is no longer followed, the direction no longer
  // counts as computed from the site.
  void stop_study();
};

namespace action {
struct SetInstant {
  sun::Instant instant = 0;
};
struct SetClock {
  sun::DateTime local;
};
struct FollowNow {
  bool on = false;
  sun::DateTime now;
};
struct Noon {};
struct Play {
  bool on = false;
};
struct SetRate {
  std::uint32_t seconds = 20;
};
struct SetSummerTime {
  bool on = false;
};
}  // namespace action
using Action = std::variant<action::SetInstant, action::SetClock, action::FollowNow, action::Noon, action::Play,
                            action::SetRate, action::SetSummerTime>;

}  // namespace sunlight

namespace tags {
// The user's tag and entity choices; they belong to one base scene.
struct TagVisibility {
  WeakScene owner;
  std::set<std::uint32_t> hidden_tags;
  model::HiddenEntities hidden;
};
}  // namespace tags

namespace walking {
struct Building {
  WeakScene scene;
  Job<std::optional<std::shared_ptr<const view::Collision>>> job;
};
struct Ready {
  WeakScene scene;
  std::shared_ptr<const view::Collision> collision;
};
struct Failed {
  WeakScene scene;
};
using Index = std::variant<std::monostate, Building, Ready, Failed>;

struct Snapshot {
  view::Walker walker;
  view::ModelCamera camera;
};

struct Walking {
  Index index;
  std::optional<Snapshot> snapshot;
  float no_room = 0;  // seconds the "no room to stand" notice stays

  [[nodiscard]] bool failed_for(const Scene& base) const;
};

// Identities of the model's windows and doors, which a walker passes through;
// curtain walls, walls and ceilings hold it back.
std::set<model::ModelId> openings(const model::SourceElementKinds& kinds);
}  // namespace walking

// The navigation help card.
struct HelpCard {
  bool open = false;
  std::array<bool, 3> learned{};  // orbit, zoom, pan
  std::uint8_t stage = 0;
  bool opened_automatically = false;
};

// The explore guide's six hints; hint 4 is about gravity.
struct ExploreGuide {
  bool open = false;
  bool collapsed = false;
  std::array<bool, 6> done{};
};

struct ExploreControls {
  bool gravity = false;
  bool arrows_fly = true;
  std::uint8_t state = 2;  // 0 off, 1 on, 2 unavailable
  friend bool operator==(const ExploreControls&, const ExploreControls&) = default;
};

struct ExploreHint {
  std::uint8_t hint = 0;
  std::size_t position = 1;  // 1-based
  std::size_t count = 6;
  friend bool operator==(const ExploreHint&, const ExploreHint&) = default;
};

struct ShownSavedView {
  view::ModelCamera camera;
  WeakScene scene;
  std::size_t index = 0;
};

// Everything the 3D view keeps between commands.
struct ModelState;
// Whether zone volumes of this scene are drawn: the user's choice, else the
// scene's default.
bool zones_shown(const ModelState& model, const view::ModelScene& scene);

struct ModelState {
  view::ModelCamera camera = initial_camera();
  view::Environment environment;
  sunlight::Sunlight sunlight;
  tags::TagVisibility tags;
  std::optional<bool> zones_override;
  HelpCard help;
  ExploreGuide guide;
  walking::Walking walking;
  std::optional<ShownSavedView> shown_saved_view;
};

namespace presentation {
// What the renderer is handed each frame.
struct ModelPresentation {
  view::Environment environment;
  std::vector<bool> hidden_groups;
  view::ModelCamera camera;
  std::uint64_t generation = 0;
  Scene scene;
  std::array<bool, 4> optimizations{};  // instancing, frustum, occlusion culling, mipmaps
  std::array<std::uint8_t, 4> section_fill{};
  bool glass_reflections = false;
  std::optional<model::ModelId> highlight;  // the inspected element, drawn highlighted
  bool zones_visible = false;
  bool discarded = false;
  bool pending = false;
  std::uint8_t lighting = 0;
  std::uint8_t drawing_transparency = 0;
};
}  // namespace presentation

namespace command {
struct ChangeSunlight {
  sunlight::Action action;
};
struct SetZonesVisible {
  bool visible = false;
};
struct SetModelEnvironment {
  view::Environment environment;
};
struct ResetModelEnvironment {};
struct NavigateModel {
  float aspect = 1;
  view::ModelNavigation action;
};
struct ModelHelp {
  std::uint8_t action = 0;
};
struct Explore {
  std::uint8_t action = 0;
};
struct SetModelCamera {
  view::ModelCamera camera;
};
struct ShowSavedView {
  std::uint64_t index = 0;
};
struct SetTagVisible {
  std::uint64_t tag = 0;
  bool visible = false;
};
struct FlyModel {
  view::FlightMotion motion;
  float aspect = 1;
};
struct SetExploreGravity {
  bool on = false;
};
}  // namespace command

}  // namespace vornet::app::application
