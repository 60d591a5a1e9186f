#pragma once
// The sheet side of the application: measuring, zone cards, sheet links with
// their popup and model ranking, and framing requests that the sheet view
// carries out once the canvas has laid the sheet out. Commands here are part
// of the application's command set; their state lives in `SheetTools`.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/job.hpp"
#include "vornet-app/sheet_data.hpp"
#include "vornet-view/measure/session.hpp"
#include "vornet-view/scene/drawing.hpp"
#include "vornet-view/sheet/view.hpp"

namespace vornet::app::application {

// A zone, label or rectangle of a sheet to frame.
struct SheetRegion {
  enum class Kind : std::uint8_t { Zone, Label, Rectangle };
  Kind kind = Kind::Rectangle;
  std::uint64_t index = 0;          // zone or label
  view::sheet::DisplayRect rect{};  // rectangle, display pixels
  // The region's rectangle on the sheet, or none.
  [[nodiscard]] std::optional<view::sheet::DisplayRect> bounds(
      const view::sheet::elements::SheetElements* elements) const;
  friend bool operator==(const SheetRegion&, const SheetRegion&) = default;
};

struct Framing {
  float margin = 0;  // a fraction of the region's larger side
  SheetRegion region;
  friend bool operator==(const Framing&, const Framing&) = default;
};

// A framing request waiting for its sheet to be laid out.
struct FramingRequest {
  struct Link {
    document::links::DestinationDrawing area;
    friend bool operator==(const Link&, const Link&) = default;
  };
  std::variant<Link, Framing> kind;
  std::uint64_t sheet = 0;
  friend bool operator==(const FramingRequest&, const FramingRequest&) = default;
};

namespace command {
struct OpenZoneInfo {
  std::uint64_t zone = 0;
};
struct ReturnToSheet {};
struct RankLinkModels {
  std::uint64_t sheet = 0, region = 0;
};
struct ShowLinkIn3d {
  std::uint64_t sheet = 0, region = 0;
  std::optional<std::uint64_t> model;
};
struct Measure {
  view::measure::MeasureEdit action;
};
struct FollowSheetLink {
  std::uint64_t sheet = 0, region = 0;
};
struct FollowSheetLinkTo {
  std::uint64_t sheet = 0, region = 0, target = 0;
};
struct FrameSheetRegion {
  std::uint64_t sheet = 0;
  Framing framing;
};
struct ActivateLink {
  std::vector<std::uint64_t> regions;
};
}  // namespace command

// Candidate models for a drawing destination, ranked on "model-ranking".
struct RankingKey {
  std::uint64_t session = 0, sheet = 0, region = 0;
  friend bool operator==(const RankingKey&, const RankingKey&) = default;
};
struct RankingState {
  struct Running {};
  struct Failed {
    std::string text;
  };
  RankingKey key;
  std::variant<Running, view::show::Ranking, Failed> state;
};

struct SheetTools {
  std::optional<FramingRequest> framing;
  // Which sheet and session the activated link regions and the zone card belong to.
  std::uint64_t activated_sheet = 0;
  struct ZoneCard {
    std::uint64_t sheet = 0, session = 0;
  };
  std::optional<ZoneCard> zone_card;
  view::measure::Session measuring;
  std::optional<std::string> measure_message;
  std::uint64_t measuring_session = 0;  // the project the measurements belong to
  sheet_data::SheetReads reads;
  std::optional<RankingState> ranking;
  struct RankingJob {
    RankingKey key;
    Job<view::Outcome<view::show::Ranking>> job;
  };
  std::optional<RankingJob> ranking_job;
  struct ModelHint {
    std::uint64_t session = 0, entry = 0;
  };
  std::optional<ModelHint> previous_model;
  // The sheet the open project has on display with the view it was left in;
  // kept while the 3D view is shown, so returning to the sheet finds it.
  struct SheetOnDisplay {
    std::uint64_t session = 0, entry = 0;
    view::sheet::View view;
  };
  std::optional<SheetOnDisplay> sheet_on_display;
  // The drawing a "Show in 3D" asked to place in the model being opened.
  struct ShownDrawing {
    std::uint64_t sheet = 0, drawing = 0, model = 0, generation = 0;
  };
  std::optional<ShownDrawing> show_drawing;
};

// What `measurement_target` answers: the displayed sheet and its geometry.
struct MeasureTarget {
  std::uint64_t sheet = 0;
  view::measure::SheetGeometry geometry;
};

struct FinishedMeasurements {
  std::vector<view::measure::Measurement> measurements;
  view::measure::SheetGeometry geometry;
  view::measure::Scale scale;
};

}  // namespace vornet::app::application
