#pragma once
#include <algorithm>
#include <bit>
#include <limits>

// The arms of the sheet and element commands, with access to the
// application's private navigation steps.
#include "vornet-app/application.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace vornet::app::application {

struct Tools {
  // Contexts shared by the queries and the arms.
  static const reader::Project* project(const Application& app) {
    const auto& p = app.state_.reader.project();
    return p ? &*p : nullptr;
  }
  static std::uint64_t session(const Application& app) {
    const auto* p = project(app);
    return p ? p->session->number : 0;
  }
  // The displayed sheet entry, when a sheet with its data is on screen and
  // neither Home nor the model view is shown.
  static std::optional<std::uint64_t> displayed_sheet(const Application& app);
  static sheet_data::Shared shown_data(const Application& app);
  static const view::sheet::elements::SheetElements* sheet_context(const Application& app);
  static const view::sheet::links::SheetLinks* link_context(const Application& app);
  static std::uint32_t key32(std::uint64_t entry) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(entry, std::numeric_limits<std::uint32_t>::max()));
  }
  // Scale equality, approximate denominators compared bit for bit.
  static bool same_scale(const view::measure::Scale& a, const view::measure::Scale& b) {
    using Placed = view::measure::Scale::Placed;
    const auto* pa = std::get_if<Placed>(&a.kind);
    const auto* pb = std::get_if<Placed>(&b.kind);
    if (pa && pb) return std::bit_cast<std::uint64_t>(pa->scale.value()) == std::bit_cast<std::uint64_t>(pb->scale.value());
    return a == b;
  }

  // Sheet arms.
  static void follow_link(Application& app, std::uint64_t sheet, std::uint64_t region,
                          std::optional<std::uint64_t> target);
  static void frame_sheet_region(Application& app, std::uint64_t sheet, const Framing& framing);
  static void carry_out_framing(Application& app, const view::sheet::ViewMetrics& metrics);
  static void activate_link(Application& app, std::vector<std::uint64_t> regions);
  static void open_zone_info(Application& app, std::uint64_t zone);
  static void measure(Application& app, const view::measure::MeasureEdit& action);
  static void return_to_sheet(Application& app);
  static void rank_link_models(Application& app, std::uint64_t sheet, std::uint64_t region);
  static void show_link_in_3d(Application& app, const command::ShowLinkIn3d& c);
  static sheet_data::Answer sheet_data(Application& app, std::uint64_t sheet);
  static std::optional<status::Refusal> link_refusal(const Application& app, std::uint64_t sheet, std::uint64_t region,
                                                     document::links::Destination* drawing);
  static void show_in_3d(Application& app, std::uint64_t sheet, std::uint64_t drawing,
                         std::optional<std::uint64_t> model);
  static std::vector<std::uint64_t> openable_models(const Application& app);
  static std::optional<std::uint64_t> model_hint(const Application& app);

  // Element arms.
  static void open_element_info(Application& app, const ElementInfoRequest& request);
  static void show_element(Application& app, const ElementInfoRequest& request, const model::ModelId& element);
  static void close_element_info(Application& app);
  static void show_element_in_3d(Application& app, std::optional<std::uint64_t> model);
  static void inspect_model(Application& app, const command::InspectModel& c);
  static void inspect_element(Application& app, const model::ModelId& element);
  static void start_inspection(Application& app,
                               std::variant<inspection_request::Point, inspection_request::Element> request,
                               std::optional<model::ModelId> highlight);
  static void clear_inspection(Application& app);
  // The scope of an inspection of the shown model: the project session and
  // the entry the model was read from.
  static Inspection::Scope inspection_scope(const reader::Project& p);
  static ElementAnswer element_request(Application& app, const element_search::ElementRequest& request);

  // After every command and every frame.
  static void tail(Application& app);
  static void prepare(Application& app);
  static void prepare_elements(Application& app);
  static void tail_elements(Application& app);
};

}  // namespace vornet::app::application
