#pragma once
// The element side of the application: element information opened from a
// sheet's labels and schedule rows (loaded on "element-info"), showing that
// element in a 3D model, inspecting what lies under a point of the 3D view or
// a given element ("element-inspection"), and element queries for agents
// ("element-query"). Commands here are part of the application's command set;
// their state lives in `ElementTools`.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "vornet-app/element_search.hpp"
#include "vornet-app/job.hpp"
#include "vornet-view/scene/picking.hpp"

namespace vornet::app::application {

// How element information was opened on a sheet.
struct ElementInfoRequest {
  enum class Kind : std::uint8_t { Row, RowEntry, Label };
  Kind kind = Kind::Label;
  std::uint64_t position = 0;  // the entry of a row (RowEntry)
  std::uint64_t index = 0;     // row or label
  friend bool operator==(const ElementInfoRequest&, const ElementInfoRequest&) = default;
};

namespace command {
struct InspectModel {
  float aspect = 1;
  float x = 0, y = 0;  // fractions of the view from its top-left corner
};
struct ClearInspection {};
struct OpenElementInfo {
  ElementInfoRequest request;
};
struct CloseElementInfo {};
struct ShowElementIn3d {
  std::optional<std::uint64_t> model;
};
}  // namespace command

struct ElementInfo {
  ElementInfoRequest request;
  inspection::Information information;
  std::vector<std::uint64_t> models;
  std::uint64_t sheet = 0;
  model::ModelId element;
  std::uint64_t session = 0;
};

struct ScheduleRow {
  std::optional<std::vector<schedule_rows::RowEntry>> entries;  // when the row lists several
  std::uint64_t sheet = 0, row = 0, session = 0;
};

struct DeferredInspection {
  model::ModelId element;
  std::uint64_t generation = 0, session = 0, model = 0;
};

namespace inspection_request {
struct Point {
  view::ModelCamera camera;
  view::PickVisibility visibility;
  float x = 0, y = 0, aspect = 1;
};
struct Element {
  model::ModelId element;
};
}  // namespace inspection_request

struct Inspection {
  struct Scope {
    std::optional<std::uint64_t> session, model;
  };
  std::optional<Scope> scope;
  inspection::Information information;
  std::shared_ptr<const view::ModelScene> scene;
  std::optional<model::ModelId> highlight;
  std::optional<std::variant<inspection_request::Point, inspection_request::Element>> pending;
  CancelFlag running;
};

// What the "element-inspection" job found: the information and the element it
// belongs to (none when a point hit nothing).
struct InspectionData {
  inspection::Information information;
  std::optional<model::ModelId> element;
};
using InspectionResult = std::expected<InspectionData, Failure>;

// The values of the 3D view's floating panel that show the inspection.
inline constexpr std::uint8_t kInspectPanel = 0;         // opened by the user
inline constexpr std::uint8_t kInspectElementPanel = 1;  // opened for an element the viewer shows

struct ElementTools {
  std::optional<ElementInfo> info;
  std::optional<Job<std::expected<inspection::Information, Failure>>> info_job;
  std::optional<ScheduleRow> schedule_row;
  std::optional<DeferredInspection> deferred;
  Inspection inspection;
  std::optional<Job<InspectionResult>> inspection_job;
  struct Query {
    element_search::ElementRequest request;
    std::uint64_t session = 0;
    std::optional<Job<std::expected<element_search::Outcome, Failure>>> job;
    std::variant<std::monostate, std::shared_ptr<const element_search::Outcome>, Failure> answer;
  };
  std::optional<Query> query;

  // A request waits or a job works on it.
  [[nodiscard]] bool inspecting() const { return inspection.pending.has_value() || inspection_job.has_value(); }
};

struct ElementPending {};
using ElementAnswer = std::variant<ElementPending, std::shared_ptr<const element_search::Outcome>, Failure>;

}  // namespace vornet::app::application
