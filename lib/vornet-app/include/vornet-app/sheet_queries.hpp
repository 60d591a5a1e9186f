#pragma once
// Read-only questions the sheet canvas, the panels and the control execution
// ask of the application each frame about the displayed sheet, its
// measurements, links, zones and elements; and the two services whose answers
// come from background jobs (sheet data of other sheets, element requests).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vornet-app/application.hpp"

namespace vornet::app::application {

// Measuring.
std::expected<MeasureTarget, std::string> measurement_target(const Application& app);
const view::measure::SheetMeasurements* measurements(const Application& app);
view::measure::Scale scale_at(const Application& app, std::uint64_t sheet);
view::measure::Scale measurement_scale(const Application& app);
std::vector<view::measure::Scale> measurement_scales(const Application& app);
std::optional<FinishedMeasurements> finished_measurements(const Application& app, std::uint64_t sheet);
std::optional<view::measure::MeasureEdit> measurement_escape(const Application& app);

// Sheet data, zones, labels and schedule rows.
sheet_data::Answer sheet_data_of(Application& app, std::uint64_t sheet);
bool sheet_has_zones(const Application& app);
bool sheet_has_labels(const Application& app);
std::vector<std::size_t> sheet_zones(const Application& app);
std::vector<std::size_t> sheet_labels(const Application& app);
std::vector<std::size_t> sheet_rows(const Application& app);
const view::sheet::elements::Zone* sheet_zone(const Application& app, std::uint64_t zone);
bool sheet_zones_interactive(const Application& app);
bool sheet_labels_interactive(const Application& app);
bool sheet_rows_interactive(const Application& app);
std::vector<schedule_rows::RowEntry> sheet_row_entries(const Application& app, std::uint64_t row);
const ScheduleRow* schedule_row(const Application& app);
struct ZoneCardView {
  std::uint64_t sheet = 0, zone = 0;
  const view::sheet::elements::Zone* data = nullptr;
};
std::optional<ZoneCardView> zone_info(const Application& app);

// Sheet links and model ranking.
struct ActivatedLink {
  std::uint64_t sheet = 0;
  std::vector<const view::sheet::links::Region*> regions;
};
std::optional<ActivatedLink> activated_link(const Application& app);
bool sheet_links_interactive(const Application& app);
const RankingState* sheet_link_models(const Application& app, std::uint64_t sheet, std::uint64_t region);

// Element information and element queries.
const ElementInfo* element_info(const Application& app);
ElementAnswer element_request(Application& app, const element_search::ElementRequest& request);

}  // namespace vornet::app::application
